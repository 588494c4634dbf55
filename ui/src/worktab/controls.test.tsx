import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Anchor } from "../geometry/anchor";
import { PresetsGroup, SpinBox } from "./controls";

afterEach(cleanup);

// A spin box whose owner takes every report, as the tabs do; `reports` lists what reached the owner.
function mountSpin(p: { value: number; min: number; max: number; step?: number; integer?: boolean }) {
  const reports: number[] = [];
  function Owner() {
    const [v, setV] = useState(p.value);
    return (
      <SpinBox
        label="W"
        value={v}
        min={p.min}
        max={p.max}
        step={p.step}
        integer={p.integer}
        onChange={(n) => {
          reports.push(n);
          setV(n);
        }}
      />
    );
  }
  render(<Owner />);
  const field = screen.getByLabelText("W") as HTMLInputElement;
  const type = (text: string) => fireEvent.change(field, { target: { value: text } });
  return { field, reports, type };
}

describe("spin box", () => {
  it("clamps typing, buttons and the wheel, and shows an out-of-range value as given", () => {
    const { field, reports, type } = mountSpin({ value: 700, min: 1, max: 640, integer: true });
    expect(field.value).toBe("700");
    fireEvent.click(screen.getByLabelText("W up"));
    fireEvent.wheel(field, { deltaY: -100 });
    fireEvent.click(screen.getByLabelText("W down"));
    fireEvent.wheel(field, { deltaY: 100 });
    fireEvent.focus(field);
    type("999");
    type("");
    fireEvent.blur(field);
    expect(reports).toEqual([640, 630, 620, 640, 1]);
  });

  it("ignores the wheel and buttons while disabled", () => {
    const onChange = vi.fn();
    render(<SpinBox label="X" value={5} min={0} max={10} step={1} disabled onChange={onChange} />);
    fireEvent.wheel(screen.getByLabelText("X"), { deltaY: -100 });
    fireEvent.click(screen.getByLabelText("X up"));
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByLabelText("X up") as HTMLButtonElement).disabled).toBe(true);
  });

  it("reports nothing when a step, the wheel or typing leaves the value as it is", () => {
    const { field, reports, type } = mountSpin({ value: 0, min: 0, max: 500, step: 1, integer: true });
    fireEvent.click(screen.getByLabelText("W down"));
    fireEvent.wheel(field, { deltaY: 100 });
    fireEvent.focus(field);
    type("0");
    type("-3");
    fireEvent.blur(field);
    expect(reports).toEqual([]);
    expect(field.value).toBe("0");
  });

  it("keeps what is being typed until it is a number: a minus sign, an emptied field, a new number", () => {
    const { field, reports, type } = mountSpin({ value: 150, min: -1000, max: 640, step: 1, integer: true });
    fireEvent.focus(field);
    type("");
    expect(field.value).toBe("");
    type("3");
    type("30");
    type("300");
    expect(field.value).toBe("300");
    type("-");
    expect(field.value).toBe("-");
    type("-12");
    fireEvent.blur(field);
    expect(reports).toEqual([3, 30, 300, -12]);
    expect(field.value).toBe("-12");
  });

  it("rounds a typed fraction in a whole-number field when it is committed, and keeps it elsewhere", () => {
    const whole = mountSpin({ value: 10, min: 1, max: 640, integer: true });
    fireEvent.focus(whole.field);
    whole.type("12.5");
    fireEvent.blur(whole.field);
    expect(whole.field.value).toBe("13");
    expect(whole.reports.at(-1)).toBe(13);
    expect(whole.reports.every(Number.isInteger)).toBe(true);
    cleanup();

    const pct = mountSpin({ value: 0, min: -90, max: 500, step: 5 });
    fireEvent.focus(pct.field);
    pct.type("-12.5");
    fireEvent.keyDown(pct.field, { key: "Enter" });
    expect(pct.reports).toEqual([-12.5]);
    expect(pct.field.value).toBe("-12.5");
  });

  it("commits an emptied field on Enter or blur as 0 or the minimum, and drops text that is no number", () => {
    const { field, reports, type } = mountSpin({ value: 50, min: 1, max: 640, integer: true });
    fireEvent.focus(field);
    type("");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("1");
    type("4x");
    fireEvent.blur(field);
    expect(field.value).toBe("1");
    expect(reports).toEqual([1]);
  });

  it("steps with the arrow keys while the field has focus", () => {
    const { field, reports } = mountSpin({ value: 5, min: 0, max: 6, step: 1, integer: true });
    fireEvent.keyDown(field, { key: "ArrowUp" });
    fireEvent.keyDown(field, { key: "ArrowUp" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(reports).toEqual([6, 5]);
  });
});

describe("position presets", () => {
  function mountPresets(anchor: Anchor | null, padding?: boolean) {
    const onPadX = vi.fn();
    const pad = padding ? { x: 20, y: 10, onX: onPadX, onY: vi.fn() } : undefined;
    render(<PresetsGroup title="Set watermark position" anchor={anchor} onPick={() => {}} padding={pad} />);
    return onPadX;
  }

  it.each<[Anchor | null, boolean, boolean]>([
    ["bottom-right", true, true],
    ["top-left", true, true],
    ["center", true, false],
    [null, true, false],
    ["bottom-right", false, false],
  ])("with anchor %s and padding given %s shows the padding section: %s", (anchor, padding, shown) => {
    mountPresets(anchor, padding);
    expect(screen.queryByText("Padding") !== null).toBe(shown);
    expect(screen.queryByLabelText("X") !== null).toBe(shown);
  });

  it("offers padding from 0 to 9999 in steps of 5", () => {
    const onPadX = mountPresets("top-right", true);
    fireEvent.click(screen.getByLabelText("X up"));
    fireEvent.click(screen.getByLabelText("Y down"));
    fireEvent.focus(screen.getByLabelText("X"));
    fireEvent.change(screen.getByLabelText("X"), { target: { value: "12000" } });
    expect(onPadX.mock.calls.map((c) => c[0])).toEqual([25, 9999]);
    expect((screen.getByLabelText("Y") as HTMLInputElement).value).toBe("10");
  });
});

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SpinBox } from "./controls";

afterEach(cleanup);

describe("spin box", () => {
  it("clamps typing, buttons and the wheel, and shows an out-of-range value as given", () => {
    const onChange = vi.fn();
    render(<SpinBox label="Width" value={700} min={1} max={640} onChange={onChange} />);
    const field = screen.getByLabelText("Width") as HTMLInputElement;
    expect(field.value).toBe("700");
    fireEvent.change(field, { target: { value: "999" } });
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.click(screen.getByLabelText("Width up"));
    fireEvent.click(screen.getByLabelText("Width down"));
    fireEvent.wheel(field, { deltaY: -100 });
    fireEvent.wheel(field, { deltaY: 100 });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([640, 1, 640, 640, 640, 640]);
  });

  it("ignores the wheel and buttons while disabled", () => {
    const onChange = vi.fn();
    render(<SpinBox label="X" value={5} min={0} max={10} step={1} disabled onChange={onChange} />);
    fireEvent.wheel(screen.getByLabelText("X"), { deltaY: -100 });
    fireEvent.click(screen.getByLabelText("X up"));
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByLabelText("X up") as HTMLButtonElement).disabled).toBe(true);
  });
});

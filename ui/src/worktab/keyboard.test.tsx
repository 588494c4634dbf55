// The controls from the keyboard, with the roles and names assistive technology reads.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Anchor } from "../geometry/anchor";
import { MirrorSwitch } from "../watermark/controls";
import { CheckRow, CompletionDialog, PresetsGroup, SpinBox } from "./controls";

afterEach(cleanup);

function Toggle({ role, disabled }: { role: "checkbox" | "switch"; disabled?: boolean }) {
  const [on, setOn] = useState(false);
  if (role === "switch") return <MirrorSwitch on={on} disabled={disabled} onToggle={() => setOn(!on)} />;
  return <CheckRow className="option-row" label="Keep original" checked={on} disabled={disabled} onToggle={() => setOn(!on)} />;
}

describe("checkboxes and switches", () => {
  it.each([
    ["checkbox", "Keep original"],
    ["switch", "Mirror"],
  ] as const)("a %s named %s takes the focus and toggles with Space and Enter", (role, name) => {
    render(<Toggle role={role} />);
    const box = screen.getByRole(role, { name });
    expect(box.tabIndex).toBe(0);
    box.focus();
    expect(document.activeElement).toBe(box);
    for (const [key, after] of [[" ", "true"], ["Enter", "false"], ["a", "false"]] as const) {
      fireEvent.keyDown(box, { key });
      expect(box.getAttribute("aria-checked")).toBe(after);
    }
  });

  it.each(["checkbox", "switch"] as const)("a disabled %s has no Tab stop and ignores Space", (role) => {
    render(<Toggle role={role} disabled />);
    const box = screen.getByRole(role);
    expect(box.tabIndex).toBe(-1);
    expect(box.getAttribute("aria-disabled")).toBe("true");
    fireEvent.keyDown(box, { key: " " });
    expect(box.getAttribute("aria-checked")).toBe("false");
  });
});

describe("anchor radio group", () => {
  function Presets({ start }: { start: Anchor | null }) {
    const [a, setA] = useState<Anchor | null>(start);
    return <PresetsGroup title="Position presets" anchor={a} onPick={setA} />;
  }
  const radios = () => screen.getAllByRole("radio");
  const nameOf = (r: Element) => document.getElementById(r.getAttribute("aria-labelledby")!)!.textContent;
  const stops = () => radios().filter((r) => r.tabIndex === 0).map(nameOf);
  const checkedName = () => {
    const r = radios().find((x) => x.getAttribute("aria-checked") === "true");
    return r ? nameOf(r) : null;
  };

  it("is one group with one Tab stop: the picked anchor, or the first with none picked", () => {
    render(<Presets start={null} />);
    expect(screen.getByRole("radiogroup", { name: "Position presets" })).toBeTruthy();
    expect(stops()).toEqual(["Top-Left"]);
    cleanup();
    render(<Presets start="bottom-right" />);
    expect(stops()).toEqual(["Bottom-Right"]);
  });

  it.each([
    ["ArrowRight", "top-left", "Top-Right"],
    ["ArrowDown", "center", "Top-Left"],
    ["ArrowUp", "top-left", "Center"],
    ["ArrowLeft", "top-right", "Top-Left"],
  ] as const)("%s from %s picks %s and moves the focus there", (key, start, expected) => {
    render(<Presets start={start} />);
    const from = radios().find((r) => r.tabIndex === 0)!;
    from.focus();
    fireEvent.keyDown(from, { key });
    expect(checkedName()).toBe(expected);
    expect(nameOf(document.activeElement!)).toBe(expected);
  });

  it("Space picks the focused anchor", () => {
    render(<Presets start={null} />);
    fireEvent.keyDown(radios()[0], { key: " " });
    expect(checkedName()).toBe("Top-Left");
  });
});

describe("spin box arrows", () => {
  it("are mouse helpers only: the field is the one Tab stop", () => {
    render(<SpinBox label="Width" value={5} min={0} max={10} onChange={() => {}} />);
    expect(screen.getByRole("textbox", { name: "Width" }).tabIndex).toBe(0);
    for (const b of screen.getAllByRole("button", { hidden: true })) expect(b.tabIndex).toBe(-1);
  });
});

describe("completion dialog", () => {
  function Host({ onClose, onUndo }: { onClose: () => void; onUndo?: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <div className="tab-container">
        <button type="button" className="apply" onClick={() => setOpen(true)}>
          APPLY
        </button>
        {open && (
          <CompletionDialog
            count={3}
            onUndo={onUndo}
            onClose={() => {
              onClose();
              setOpen(false);
            }}
          />
        )}
      </div>
    );
  }
  const openDialog = (onClose = vi.fn(), onUndo?: () => void) => {
    render(<Host onClose={onClose} onUndo={onUndo} />);
    const apply = screen.getByText("APPLY");
    apply.focus();
    fireEvent.click(apply);
    return { apply, onClose };
  };

  it.each([
    ["Escape", "on OK"],
    ["Enter", "on the card"],
  ])("%s (%s) closes it and hands the focus back", (key, where) => {
    const { apply, onClose } = openDialog();
    const dialog = screen.getByRole("dialog", { name: "Completed" });
    expect(document.activeElement).toBe(screen.getByText("OK"));
    const target = where === "on OK" ? document.activeElement! : dialog.querySelector(".done-number")!;
    fireEvent.keyDown(target, { key });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(apply);
  });

  it("keeps Tab and Shift+Tab among its own buttons, and Enter on Undo does not close it", () => {
    const onUndo = vi.fn();
    const { onClose } = openDialog(vi.fn(), onUndo);
    const [undo, ok] = [screen.getByText("Undo"), screen.getByText("OK")];
    for (const [shift, from, to] of [
      [false, ok, undo],
      [false, undo, ok],
      [true, ok, undo],
      [true, undo, ok],
    ] as const) {
      from.focus();
      fireEvent.keyDown(from, { key: "Tab", shiftKey: shift });
      expect(document.activeElement).toBe(to);
    }
    fireEvent.keyDown(undo, { key: "Enter" });
    expect(onClose).not.toHaveBeenCalled();
  });
});

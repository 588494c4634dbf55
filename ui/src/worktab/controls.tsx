// The shared controls of the work tabs and the settings tab.
import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import { ANCHORS } from "../geometry/anchor";
import type { Anchor } from "../geometry/anchor";
import { clamp, doneCaption, typedValue } from "./flow";

export function GroupBox(props: { title: string; corner?: ReactNode; bare?: boolean; children?: ReactNode }) {
  return (
    <section className={"group-box" + (props.bare ? " bare" : "")} aria-label={props.title}>
      <h3 className="group-title">{props.title}</h3>
      {props.corner && <div className="group-corner">{props.corner}</div>}
      {props.children}
    </section>
  );
}

export function CheckBox({ checked, disabled }: { checked: boolean; disabled?: boolean }) {
  return (
    <span
      className={"check" + (checked ? " checked" : "") + (disabled ? " disabled" : "")}
      role="checkbox"
      aria-checked={checked}
      aria-disabled={disabled || undefined}
    />
  );
}

// A whole row toggles; the box only shows the state.
export function CheckRow(props: {
  label: string;
  checked: boolean;
  onToggle: () => void;
  disabled?: boolean;
  className: string;
  boxFirst?: boolean;
}) {
  const box = <CheckBox checked={props.checked} disabled={props.disabled} />;
  return (
    <div
      className={props.className + (props.disabled ? " disabled" : "")}
      data-label={props.label}
      onClick={() => !props.disabled && props.onToggle()}
    >
      {props.boxFirst && box}
      <span className="row-label">{props.label}</span>
      {!props.boxFirst && box}
    </div>
  );
}

export function OptionRow(p: { label: string; checked: boolean; onToggle: () => void; disabled?: boolean }) {
  return <CheckRow {...p} className="option-row" />;
}

export function SpinBox(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  narrow?: "w50" | "w44";
  onChange: (v: number) => void;
}) {
  const step = props.step ?? 10;
  const report = (v: number) => props.onChange(clamp(v, props.min, props.max));
  const field = useRef<HTMLInputElement>(null);
  const onWheel = useRef<(e: WheelEvent) => void>(() => {});
  onWheel.current = (e) => {
    // The wheel belongs to the field: the page never scrolls and the browser's own stepping stays out.
    e.preventDefault();
    if (props.disabled) return;
    report(e.deltaY < 0 ? props.value + step : props.value - step);
  };
  useEffect(() => {
    const el = field.current!;
    const h = (e: WheelEvent) => onWheel.current(e);
    el.addEventListener("wheel", h, { passive: false });
    return () => el.removeEventListener("wheel", h);
  }, []);
  return (
    <div className={"spin" + (props.disabled ? " disabled" : "")}>
      <label className="spin-label">{props.label}</label>
      <input
        ref={field}
        className={"spin-field" + (props.narrow ? " " + props.narrow : "")}
        aria-label={props.label}
        type="number"
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => {
          const v = typedValue(e.target.value, props.min, props.max);
          if (v !== null) props.onChange(v);
        }}
      />
      <div className="spin-buttons">
        <button type="button" disabled={props.disabled} aria-label={props.label + " up"} onClick={() => report(props.value + step)}>
          ▲
        </button>
        <button type="button" disabled={props.disabled} aria-label={props.label + " down"} onClick={() => report(props.value - step)}>
          ▼
        </button>
      </div>
    </div>
  );
}

export function Button(props: { children: ReactNode; onClick: () => void; disabled?: boolean; className?: string }) {
  return (
    <button type="button" className={"btn " + (props.className ?? "")} disabled={props.disabled} onClick={props.onClick}>
      {props.children}
    </button>
  );
}

export function PresetsGroup(props: { title: string; anchor: Anchor | null; onPick: (a: Anchor) => void; disabled?: boolean }) {
  const row = (a: (typeof ANCHORS)[number]) => (
    <CheckRow
      key={a.value}
      className="preset-row"
      boxFirst
      label={a.label}
      checked={props.anchor === a.value}
      disabled={props.disabled}
      onToggle={() => props.onPick(a.value)}
    />
  );
  return (
    <GroupBox title={props.title} bare>
      <div className="presets">
        <div className="presets-grid">{ANCHORS.slice(0, 4).map(row)}</div>
        {row(ANCHORS[4])}
      </div>
    </GroupBox>
  );
}

export interface AxisField {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (v: number) => void;
}

export function XYGroup(props: { title: string; unit?: string; x: AxisField; y: AxisField; disabled?: boolean }) {
  const u = props.unit ? " " + props.unit : "";
  const label = (axis: string, f: AxisField) => `${axis}${u} : max ${f.max}${u}`;
  return (
    <GroupBox title={props.title}>
      <SpinBox label={label("X", props.x)} {...props.x} disabled={props.disabled} />
      <SpinBox label={label("Y", props.y)} {...props.y} disabled={props.disabled} />
    </GroupBox>
  );
}

export function CompletionDialog({ count, onClose }: { count: number; onClose: () => void }) {
  return (
    <div className="done-layer" onClick={onClose} role="dialog" aria-label="Completed">
      <div className="done-card" onClick={(e) => e.stopPropagation()}>
        <svg width="20" height="20" viewBox="0 0 20 20" className="done-check">
          <polyline points="17,5 8,15 3,10" fill="none" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
        <div className="done-number">{count}</div>
        <div className="done-caption">{doneCaption(count)}</div>
        <button type="button" className="done-ok" onClick={onClose}>
          OK
        </button>
      </div>
    </div>
  );
}

export function PictureIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 28 28" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden>
      <rect x="3" y="5" width="22" height="18" rx="3" />
      <circle cx="10" cy="11" r="2" />
      <path d="M4 21l7-7 5 5 3-3 5 5" strokeLinejoin="round" />
    </svg>
  );
}

// The shared controls of the work tabs and the settings tab.
import { useEffect, useId, useRef, useState } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from "react";
import { ANCHORS, afterLastSlash } from "../geometry/anchor";
import type { Anchor } from "../geometry/anchor";
import type { BatchFailure } from "../host";
import { WAITING_TEXT, doneCaption, keptText, parseTyped, spinValue } from "./flow";
import type { JobView } from "./useApply";

export function GroupBox(props: { title: string; corner?: ReactNode; bare?: boolean; children?: ReactNode }) {
  return (
    <section className={"group-box" + (props.bare ? " bare" : "")} aria-label={props.title}>
      <h3 className="group-title">{props.title}</h3>
      {props.corner && <div className="group-corner">{props.corner}</div>}
      {props.children}
    </section>
  );
}

export type ToggleRole = "checkbox" | "radio" | "switch";

// Space (and Enter) operate a focused checkbox, radio or switch, as they would a native one.
export function toggleKeys(act: () => void) {
  return (e: ReactKeyboardEvent) => {
    if (e.key !== " " && e.key !== "Enter") return;
    e.preventDefault();
    act();
  };
}

// The arrows move the choice within a radio group (wrapping at the ends), the way native radios do: the next
// enabled radio gets the focus and is picked by its own click.
export function radioArrows(e: ReactKeyboardEvent<HTMLElement>) {
  const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
  if (!step) return;
  const radios = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]:not([aria-disabled="true"])')];
  const i = radios.indexOf(e.target as HTMLElement);
  if (i < 0) return;
  e.preventDefault();
  const next = radios[(i + step + radios.length) % radios.length];
  next.focus();
  next.click();
}

// The box a checkbox, radio or switch row shows; it is also what takes the focus and what assistive
// technology reads, named by the row's label. A radio group gives only its checked radio a Tab stop.
export function CheckBox(props: {
  checked: boolean;
  disabled?: boolean;
  role?: ToggleRole;
  labelledBy?: string;
  tabStop?: boolean;
  onToggle?: () => void;
}) {
  const operable = !!props.onToggle && !props.disabled;
  return (
    <span
      className={(props.role === "switch" ? "switch" + (props.checked ? " on" : "") : "check" + (props.checked ? " checked" : "")) + (props.disabled ? " disabled" : "")}
      role={props.role ?? "checkbox"}
      aria-checked={props.checked}
      aria-disabled={props.disabled || undefined}
      aria-labelledby={props.labelledBy}
      tabIndex={props.onToggle ? (operable && props.tabStop !== false ? 0 : -1) : undefined}
      onKeyDown={operable ? toggleKeys(props.onToggle!) : undefined}
    />
  );
}

// A whole row toggles; the box shows the state and takes the keyboard.
export function CheckRow(props: {
  label: string;
  checked: boolean;
  onToggle: () => void;
  disabled?: boolean;
  className: string;
  boxFirst?: boolean;
  role?: ToggleRole;
  tabStop?: boolean;
  labelClass?: string;
  children?: ReactNode; // after the label and box
}) {
  const id = useId();
  const toggle = () => !props.disabled && props.onToggle();
  const box = (
    <CheckBox checked={props.checked} disabled={props.disabled} role={props.role} labelledBy={id} tabStop={props.tabStop} onToggle={toggle} />
  );
  return (
    <div className={props.className + (props.disabled ? " disabled" : "")} data-label={props.label} onClick={toggle}>
      {props.boxFirst && box}
      <span className={props.labelClass ?? "row-label"} id={id}>
        {props.label}
      </span>
      {!props.boxFirst && box}
      {props.children}
    </div>
  );
}

export function OptionRow(p: { label: string; checked: boolean; onToggle: () => void; disabled?: boolean }) {
  return <CheckRow {...p} className="option-row" />;
}

export interface SpinBoxProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number; // 10 unless given
  disabled?: boolean;
  integer?: boolean; // whole numbers only: typed fractions are rounded
  small?: boolean; // 11 px label, where two spin boxes share a row
  narrow?: "w50" | "w44"; // field width where two spin boxes share a row
  onChange: (v: number) => void;
}

// A number field with ▲/▼ and the wheel. While it has focus the typed text is a draft: a complete number is
// reported at once, anything else ("-", an emptied field) waits for Enter or blur, where an empty field counts
// as 0 and text that is no number is dropped. Every report is rounded (whole-number fields) and clamped, and
// made only when it changes the value.
export function SpinBox(props: SpinBoxProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const latest = useRef(props);
  latest.current = props;
  // The value the field stands for, ahead of the owner's next render when two reports come in one go.
  const value = useRef(props.value);
  value.current = props.value;
  const field = useRef<HTMLInputElement>(null);

  const report = (v: number) => {
    const p = latest.current;
    const n = spinValue(v, p.min, p.max, !!p.integer);
    if (n === value.current) return;
    value.current = n;
    p.onChange(n);
  };
  const commit = (text: string) => {
    const n = text.trim() === "" ? 0 : parseTyped(text);
    if (n !== null) report(n);
    setDraft(null);
  };
  const stepBy = (sign: 1 | -1) => {
    if (latest.current.disabled) return;
    setDraft(null);
    report(value.current + sign * (latest.current.step ?? 10));
  };

  const onWheel = useRef<(e: WheelEvent) => void>(() => {});
  onWheel.current = (e) => {
    // The wheel belongs to the field: the page never scrolls.
    e.preventDefault();
    stepBy(e.deltaY < 0 ? 1 : -1);
  };
  useEffect(() => {
    const el = field.current!;
    const h = (e: WheelEvent) => onWheel.current(e);
    el.addEventListener("wheel", h, { passive: false });
    return () => el.removeEventListener("wheel", h);
  }, []);

  return (
    <div className={"spin" + (props.small ? " small" : "") + (props.disabled ? " disabled" : "")}>
      <label className="spin-label">{props.label}</label>
      <input
        ref={field}
        className={"spin-field" + (props.narrow ? " " + props.narrow : "")}
        aria-label={props.label}
        type="text"
        inputMode="decimal"
        autoComplete="off"
        spellCheck={false}
        value={draft ?? String(props.value)}
        disabled={props.disabled}
        onChange={(e) => {
          setDraft(e.target.value);
          const n = parseTyped(e.target.value);
          if (n !== null) report(n);
        }}
        onBlur={() => draft !== null && commit(draft)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && draft !== null) commit(draft);
          else if (e.key === "Escape") setDraft(null);
          else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
            e.preventDefault();
            stepBy(e.key === "ArrowUp" ? 1 : -1);
          }
        }}
      />
      <div className="spin-buttons">
        <button type="button" tabIndex={-1} disabled={props.disabled} aria-label={props.label + " up"} onClick={() => stepBy(1)}>
          ▲
        </button>
        <button type="button" tabIndex={-1} disabled={props.disabled} aria-label={props.label + " down"} onClick={() => stepBy(-1)}>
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

export interface Padding {
  x: number;
  y: number;
  onX: (v: number) => void;
  onY: (v: number) => void;
}

// The five anchors; with `padding` given, a corner anchor also shows the inward padding from that corner.
export function PresetsGroup(props: {
  title: string;
  anchor: Anchor | null;
  onPick: (a: Anchor) => void;
  disabled?: boolean;
  padding?: Padding;
}) {
  // With no anchor picked (the selection was dragged), the first radio holds the group's Tab stop.
  const row = (a: (typeof ANCHORS)[number], i: number) => (
    <CheckRow
      key={a.value}
      className="preset-row"
      boxFirst
      role="radio"
      tabStop={props.anchor === null ? i === 0 : props.anchor === a.value}
      label={a.label}
      checked={props.anchor === a.value}
      disabled={props.disabled}
      onToggle={() => props.onPick(a.value)}
    />
  );
  const pad = props.padding;
  const corner = props.anchor !== null && props.anchor !== "center";
  return (
    <GroupBox title={props.title} bare>
      <div className="presets">
        <div className="preset-choices" role="radiogroup" aria-label={props.title} onKeyDown={radioArrows}>
          <div className="presets-grid">{ANCHORS.slice(0, 4).map(row)}</div>
          {row(ANCHORS[4], 4)}
        </div>
        {pad && corner && (
          <div className="padding">
            <div className="padding-head">Padding</div>
            <div className="padding-row">
              {(["X", "Y"] as const).map((axis) => (
                <SpinBox
                  key={axis}
                  label={axis}
                  value={axis === "X" ? pad.x : pad.y}
                  min={0}
                  max={9999}
                  step={5}
                  integer
                  small
                  narrow="w44"
                  disabled={props.disabled}
                  onChange={axis === "X" ? pad.onX : pad.onY}
                />
              ))}
            </div>
          </div>
        )}
      </div>
    </GroupBox>
  );
}

export interface AxisField {
  value: number;
  min: number;
  max: number;
  step?: number;
  integer?: boolean;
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

// A track filled to value / max; the fill's width changes are animated by the stylesheet.
export function ProgressBar({ value, max, label }: { value: number; max: number; label?: string }) {
  // value × 100 first, so whole per cents stay whole (0.67 × 100 is not 67 in floating point).
  const pct = max > 0 ? Math.min(100, Math.max(0, (value * 100) / max)) : 0;
  return (
    <div className="progress-track" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={max} aria-valuenow={value}>
      <div className="progress-bar" style={{ width: `${pct}%` }} />
    </div>
  );
}

// What the APPLY cell shows while a job waits for another tab's job, or while a bulk job runs: how far it is,
// the time left, and Cancel.
export function JobProgress({ job, onCancel }: { job: JobView; onCancel: () => void }) {
  const finished = job.done + job.failed;
  return (
    <div className="job-progress">
      <ProgressBar value={finished} max={job.total} label="Progress" />
      <div className="job-line">
        {job.waiting ? (
          <span className="job-waiting">{WAITING_TEXT}</span>
        ) : (
          <span className="job-count">
            {finished} / {job.total}
            {job.failed > 0 && <span className="job-failed"> · {job.failed} failed</span>}
          </span>
        )}
        <span className="job-left">{job.cancelling ? "Cancelling…" : job.timeLeft}</span>
      </div>
      <Button className="cancel" disabled={job.cancelling} onClick={onCancel}>
        Cancel
      </Button>
    </div>
  );
}

// The images a job could not write, each with the system's reason; the name's tooltip is the full path.
// Past the listed ones, failures are only counted: "and N more" ends the list.
function FailureList({ failures, more }: { failures: BatchFailure[]; more: number }) {
  return (
    <div className="done-failures">
      <div className="done-failures-head">{failures.length + more} failed</div>
      <ul className="done-failures-list">
        {failures.map((f, i) => (
          <li key={i}>
            <span className="failure-name" title={f.path}>
              {afterLastSlash(f.path)}
            </span>
            <span className="failure-reason">{f.reason}</span>
          </li>
        ))}
      </ul>
      {more > 0 && <div className="done-failures-more">and {more} more</div>}
    </div>
  );
}

// The end of a job: images written, why others failed, and, when the job put originals in the Trash, Undo.
export function CompletionDialog({
  count,
  failures = [],
  moreFailures = 0,
  kept = 0,
  onClose,
  onUndo,
}: {
  count: number;
  failures?: BatchFailure[];
  moreFailures?: number;
  kept?: number; // of `count`, written as their sources were
  onClose: () => void;
  onUndo?: (() => void) | null;
}) {
  const card = useDialogFocus(onClose);
  return (
    <div className="done-layer" onClick={onClose} role="dialog" aria-modal="true" aria-label="Completed">
      <div className="done-card" ref={card} onClick={(e) => e.stopPropagation()}>
        <svg width="20" height="20" viewBox="0 0 20 20" className="done-check" aria-hidden>
          <polyline points="17,5 8,15 3,10" fill="none" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
        <div className="done-number">{count}</div>
        <div className="done-caption">{doneCaption(count)}</div>
        {kept > 0 && <div className="done-kept">{keptText(kept)}</div>}
        {failures.length + moreFailures > 0 && <FailureList failures={failures} more={moreFailures} />}
        <div className="done-buttons">
          {onUndo && (
            <button type="button" className="done-undo" onClick={onUndo}>
              Undo
            </button>
          )}
          <button type="button" className="done-ok" data-autofocus onClick={onClose}>
            OK
          </button>
        </div>
      </div>
    </div>
  );
}

// A modal card keeps the keyboard while it is open: it takes the focus (its [data-autofocus] button), Tab and
// Shift+Tab go round its own buttons, Escape closes it, and so does Enter anywhere but on another button. When
// it closes, the focus goes back where it was (or to the tab's APPLY, when that control has gone meanwhile).
function useDialogFocus(onClose: () => void) {
  const card = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const el = card.current!;
    const before = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const tab = el.closest(".tab-container");
    el.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (el.closest("[hidden]")) return; // a dialog left open in a tab not shown
      if (e.key === "Escape" || (e.key === "Enter" && !(e.target instanceof HTMLButtonElement && el.contains(e.target)))) {
        e.preventDefault();
        e.stopPropagation();
        close.current();
      } else if (e.key === "Tab") {
        const stops = [...el.querySelectorAll<HTMLElement>("button:not([disabled])")];
        if (stops.length === 0) return;
        const i = stops.indexOf(document.activeElement as HTMLElement);
        const next = stops[(i + (e.shiftKey ? -1 : 1) + stops.length) % stops.length];
        e.preventDefault();
        next.focus();
      }
    };
    // Capturing on the window: the page's own key handlers never hear what the dialog took.
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      const back = before?.isConnected && !before.closest("[hidden]") && !(before as HTMLButtonElement).disabled ? before : tab?.querySelector<HTMLElement>(".apply:not([disabled])");
      back?.focus();
    };
  }, []);
  return card;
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

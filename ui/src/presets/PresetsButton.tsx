// The work tab's "Presets" button and the card it opens: the tab's presets (a name applies it; Rename and
// Delete beside it), "Save preset…" to keep the tab's settings under a name, and Import… / Export… of the
// preset file. The card holds the keyboard while open: Escape closes it, Tab goes round its own controls.
import { useEffect, useId, useRef, useState } from "react";
import type { RefObject } from "react";
import { Button } from "../worktab/controls";
import { MAX_NAME, findPreset, nameProblem } from "./presets";
import type { PresetTab } from "./schema";
import type { TabPresets } from "./usePresets";

const TAB_TITLES: Record<PresetTab, string> = { crop: "Crop", watermark: "Watermark", reduce: "Reduce" };

// What the card's lower part shows: nothing, the name field (saving or renaming), or a question.
type Mode = { kind: "list" } | { kind: "save" } | { kind: "rename"; from: string } | { kind: "delete"; name: string };

export function PresetsButton({ tab, presets, disabled }: { tab: PresetTab; presets: TabPresets; disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  if (!presets.available) return null;
  return (
    <>
      <button ref={button} type="button" className="btn presets-button" aria-haspopup="dialog" aria-expanded={open} disabled={disabled} onClick={() => setOpen(true)}>
        Presets
      </button>
      {open && (
        <PresetsCard
          tab={tab}
          presets={presets}
          onClose={() => {
            setOpen(false);
            button.current?.focus();
          }}
        />
      )}
    </>
  );
}

function PresetsCard({ tab, presets, onClose }: { tab: PresetTab; presets: TabPresets; onClose: () => void }) {
  const [mode, setMode] = useState<Mode>({ kind: "list" });
  const [name, setName] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const fieldId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useCardKeys(card, close);
  useEffect(() => {
    if (mode.kind === "save" || mode.kind === "rename") field.current?.focus();
    else card.current?.querySelector<HTMLElement>("[data-autofocus]")?.focus();
  }, [mode]);

  const toList = (text: string | null = null) => {
    setMode({ kind: "list" });
    setMessage(text);
  };
  const existing = mode.kind === "save" ? findPreset(presets.presets, tab, name) : undefined;

  function submitName() {
    const problem = nameProblem(name);
    if (problem) return setMessage(problem);
    if (mode.kind === "save") {
      presets.save(name);
      return toList();
    }
    if (mode.kind === "rename") {
      const error = presets.rename(mode.from, name);
      return error ? setMessage(error) : toList();
    }
  }

  return (
    <div className="presets-layer" onClick={onClose}>
      <div className="presets-card" ref={card} role="dialog" aria-modal="true" aria-labelledby={titleId} onClick={(e) => e.stopPropagation()}>
        <h2 className="presets-title" id={titleId}>
          {TAB_TITLES[tab]} presets
        </h2>
        {presets.presets.length === 0 ? (
          <p className="presets-empty">No presets yet: set up the tab, then save its settings under a name.</p>
        ) : (
          <ul className="presets-list" aria-label="Presets">
            {presets.presets.map((p) => (
              <li key={p.name} className="presets-row">
                <button
                  type="button"
                  className="preset-apply"
                  title={`Apply "${p.name}"`}
                  onClick={() => {
                    presets.apply(p.name);
                    onClose();
                  }}
                >
                  {p.name}
                </button>
                <button
                  type="button"
                  className="preset-action"
                  aria-label={`Rename "${p.name}"`}
                  onClick={() => {
                    setName(p.name);
                    setMessage(null);
                    setMode({ kind: "rename", from: p.name });
                  }}
                >
                  Rename
                </button>
                <button type="button" className="preset-action" aria-label={`Delete "${p.name}"`} onClick={() => setMode({ kind: "delete", name: p.name })}>
                  Delete
                </button>
              </li>
            ))}
          </ul>
        )}
        {(mode.kind === "save" || mode.kind === "rename") && (
          <form
            className="presets-name"
            onSubmit={(e) => {
              e.preventDefault();
              submitName();
            }}
          >
            <label htmlFor={fieldId}>{mode.kind === "save" ? "Name of the new preset" : `New name of "${mode.from}"`}</label>
            <input
              id={fieldId}
              ref={field}
              type="text"
              autoComplete="off"
              spellCheck={false}
              maxLength={MAX_NAME}
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setMessage(null);
              }}
            />
            <div className="presets-buttons">
              <button type="submit" className="btn">
                {mode.kind === "rename" ? "Rename" : existing ? "Replace" : "Save"}
              </button>
              <Button onClick={() => toList()}>Cancel</Button>
            </div>
            {existing && <p className="presets-note">Saving replaces the preset "{existing.name}".</p>}
          </form>
        )}
        {mode.kind === "delete" && (
          <div className="presets-name" role="group" aria-label="Delete preset">
            <p className="presets-note">Delete the preset "{mode.name}"?</p>
            <div className="presets-buttons">
              <Button
                onClick={() => {
                  presets.remove(mode.name);
                  toList();
                }}
              >
                Delete
              </Button>
              <button type="button" className="btn" data-autofocus onClick={() => toList()}>
                Keep
              </button>
            </div>
          </div>
        )}
        {message && (
          <p className="presets-message" role="alert">
            {message}
          </p>
        )}
        <div className="presets-footer">
          <button
            type="button"
            className="btn"
            data-autofocus={mode.kind === "list" || undefined}
            onClick={() => {
              setName("");
              setMessage(null);
              setMode({ kind: "save" });
            }}
          >
            Save preset…
          </button>
          <Button onClick={() => void presets.importFile().then((error) => toList(error))}>Import…</Button>
          <Button disabled={presets.total === 0} onClick={() => void presets.exportAll()}>
            Export…
          </Button>
          <Button onClick={onClose}>Close</Button>
        </div>
      </div>
    </div>
  );
}

// Escape closes the card and Tab stays within it; the page's own keys hear nothing while it is open.
function useCardKeys(card: RefObject<HTMLDivElement>, onClose: RefObject<() => void>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = card.current;
      if (!el || el.closest("[hidden]")) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose.current?.();
      } else if (e.key === "Tab") {
        const stops = [...el.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled])")];
        if (stops.length === 0) return;
        const i = stops.indexOf(document.activeElement as HTMLElement);
        e.preventDefault();
        stops[(i + (e.shiftKey ? -1 : 1) + stops.length) % stops.length].focus();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [card, onClose]);
}

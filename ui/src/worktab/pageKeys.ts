// Keys that act on the page as a whole (Space and Escape for the full-size preview, the arrows for the image
// list) and the one rule that decides when they do: never while the focus is where the key means something
// else. A text or number field owns every key (a blank typed in the search field stays a blank), a focused
// switch or checkbox owns its keys, and an open dialog owns the keyboard: the page behind it hears nothing.
import { useEffect, useRef } from "react";

// Controls that take typed text or arrows themselves.
const TEXT_ROLES = new Set(["textbox", "searchbox", "spinbutton", "combobox", "slider"]);
// Controls that Space (or Enter) operates.
const TOGGLE_ROLES = new Set(["checkbox", "switch", "radio", "menuitemcheckbox", "menuitemradio", "option"]);

function isTextEntry(el: Element): boolean {
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag === "INPUT") return !["button", "submit", "reset", "checkbox", "radio"].includes((el as HTMLInputElement).type);
  if ((el as HTMLElement).isContentEditable || el.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]')) return true;
  return TEXT_ROLES.has(el.getAttribute("role") ?? "");
}

// A modal dialog that is on screen (one in a hidden tab does not count).
function openDialog(): boolean {
  return [...document.querySelectorAll('[aria-modal="true"]')].some((d) => !d.closest("[hidden]"));
}

// Whether a key pressed with this event's target in focus belongs to the page.
export function isPageKey(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return false;
  if (openDialog()) return false;
  const t = e.target;
  if (!(t instanceof Element)) return true;
  if (t.closest('[role="dialog"], [role="alertdialog"]')) return false;
  if (isTextEntry(t)) return false;
  return !TOGGLE_ROLES.has(t.getAttribute("role") ?? "");
}

// Listens for the page-wide `keys`; the handler answers whether it took the key (its
// default action, a button's activation by Space for one, is then prevented).
export function usePageKeys(keys: readonly string[], handler: (e: KeyboardEvent) => boolean): void {
  const latest = useRef(handler);
  latest.current = handler;
  const wanted = keys.join("\n");
  useEffect(() => {
    const set = new Set(wanted.split("\n"));
    const onKey = (e: KeyboardEvent) => {
      if (!set.has(e.key) || !isPageKey(e)) return;
      if (latest.current(e)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [wanted]);
}

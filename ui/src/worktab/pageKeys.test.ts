import { afterEach, describe, expect, it } from "vitest";
import { isPageKey } from "./pageKeys";

afterEach(() => document.body.replaceChildren());

// The key as it arrives with `html` in the page and the element marked data-focus as its target; an element
// marked data-handles takes the key itself (prevents its default) before the page hears it.
function keyOn(html: string, init: KeyboardEventInit = {}): boolean {
  document.body.innerHTML = html;
  const target = document.querySelector("[data-focus]") ?? document.body;
  target.closest("[data-handles]")?.addEventListener("keydown", (e) => e.preventDefault());
  let seen: boolean | null = null;
  const listen = (e: Event) => void (seen = isPageKey(e as KeyboardEvent));
  window.addEventListener("keydown", listen);
  target.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true, ...init }));
  window.removeEventListener("keydown", listen);
  return seen!;
}

describe("page-wide keys", () => {
  it.each<[string, string, KeyboardEventInit, boolean]>([
    ["nothing focused", "<div></div>", {}, true],
    ["a button keeps Space for the page (the preview, not a second click)", '<button data-focus>Choose</button>', {}, true],
    ["the list's search field", '<input type="text" aria-label="Search" data-focus>', {}, false],
    ["a spin box's number field", '<input type="text" inputmode="decimal" data-focus>', {}, false],
    ["a field without a type", "<input data-focus>", {}, false],
    ["a text area", "<textarea data-focus></textarea>", {}, false],
    ["an editable element", '<div contenteditable="true" data-focus></div>', {}, false],
    ["a spin button role", '<div role="spinbutton" tabindex="0" data-focus></div>', {}, false],
    ["a focused checkbox owns Space", '<span role="checkbox" tabindex="0" data-focus></span>', {}, false],
    ["a focused switch owns Space", '<span role="switch" tabindex="0" data-focus></span>', {}, false],
    ["a control inside a dialog", '<div role="dialog"><button data-focus>OK</button></div>', {}, false],
    ["anything while a modal dialog is open", '<button data-focus>APPLY</button><div role="dialog" aria-modal="true"></div>', {}, false],
    ["a modal dialog of a hidden tab does not count", '<button data-focus>APPLY</button><div hidden><div aria-modal="true"></div></div>', {}, true],
    ["with Ctrl", "<div></div>", { ctrlKey: true }, false],
    ["with Alt", "<div></div>", { altKey: true }, false],
    ["with Shift", "<div></div>", { shiftKey: true }, true],
    ["a key a control already took", "<button data-focus data-handles>x</button>", {}, false],
  ])("%s", (_, html, init, want) => {
    expect(keyOn(html, init)).toBe(want);
  });
});

// Which elements of a modal take part in its Tab cycle.

const CANDIDATES =
  'button:not(:disabled), a[href], input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

function visible(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
}

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) => el.tabIndex !== -1 && !el.hasAttribute("hidden") && visible(el),
  );
}

// Where Tab (or Shift+Tab) goes from the current element: the next one, wrapping; null lets the key act.
export function nextInCycle(items: readonly HTMLElement[], current: Element | null, back: boolean): HTMLElement | null {
  if (items.length === 0) return null;
  const at = items.indexOf(current as HTMLElement);
  if (at < 0) return back ? items[items.length - 1] : items[0];
  return items[(at + (back ? items.length - 1 : 1)) % items.length];
}

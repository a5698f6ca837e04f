// The view's small rules: run times as the picker writes them and the missing-run banner.
import { COMPARE_TEXTS as T } from "./texts";

export function runTime(at: number, locale?: string): string {
  return new Date(at).toLocaleString(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export function missingBanner(haveA: boolean, haveB: boolean): string | null {
  if (haveA && haveB) return null;
  const head = !haveA && !haveB ? T.neitherStored : T.notStored(haveA ? "B" : "A");
  return head + T.storedHint;
}

// The "[" and "]" keys move between changes unless the focus is in something that takes text.
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

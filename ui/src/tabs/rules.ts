// The pure rules of the tab actions: the file name a scratch request is saved under, and which tabs a
// "close several" command removes and which one is active afterwards.
import { isDirty, type Tab } from "../spine/store";
import { UNTITLED_REQUEST } from "../spine/texts";

const TEMPLATE = /\{\{.*?\}\}/g;

// A scratch request still called "Untitled request" is named after its method and the last URL segment.
export function scratchFileName(name: string, method: string | null | undefined, url: string): string {
  if (name !== UNTITLED_REQUEST) return name;
  const base = url.split("?")[0].replace(TEMPLATE, "");
  const pieces = base.split("/").filter((p) => p !== "");
  const last = pieces[pieces.length - 1];
  if (last && !last.includes(".")) return `${(method || "GET").toLowerCase()}-${last}`;
  return "new-request";
}

// Whether closing the tab loses something the user wrote.
export function needsCloseConfirm(tab: Tab): boolean {
  if (tab.path !== null) return isDirty(tab);
  const body = tab.spec.body;
  return tab.spec.url.trim() !== "" || (body !== null && body !== undefined && String(body).trim() !== "");
}

// The tab that becomes active when the tab at `index` is closed out of `before`.
export function activeAfterClose(before: readonly Tab[], index: number, activeId: string | null): string | null {
  const closed = before[index];
  const after = before.filter((_, i) => i !== index);
  if (closed.id !== activeId) return activeId;
  if (after.length === 0) return null;
  return after[Math.min(index, after.length - 1)].id;
}

export type CloseRule = "others" | "right" | "all" | "saved";

// Removes the tabs a rule names; the active tab stays when it survives, else the given one, else the last.
export function closeMany(
  tabs: readonly Tab[],
  rule: CloseRule,
  givenId: string | null,
  activeId: string | null,
): { tabs: Tab[]; activeId: string | null } {
  const at = tabs.findIndex((t) => t.id === givenId);
  const keep = tabs.filter((t, i) => {
    switch (rule) {
      case "others":
        return t.id === givenId;
      case "right":
        return at < 0 || i <= at;
      case "all":
        return false;
      case "saved":
        return isDirty(t);
    }
  });
  const has = (id: string | null) => id !== null && keep.some((t) => t.id === id);
  const next = has(activeId) ? activeId : has(givenId) ? givenId : (keep[keep.length - 1]?.id ?? null);
  return { tabs: keep, activeId: next };
}

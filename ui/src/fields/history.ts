// Undo and redo for a long text whose editing area holds only some of its lines. The webview's own undo
// belongs to the area, and is lost whenever the area is given other lines; this history is kept in
// offsets of the whole text, so it survives that.

/** One change of the text: at `at`, `removed` gave way to `inserted`. */
export interface TextChange {
  at: number;
  removed: string;
  inserted: string;
}

/** The text after an undo or redo, with the selection to show (offsets in the whole text). */
export interface HistoryStep {
  text: string;
  selection: [number, number];
}

/**
 * The change that turns `before` into `after`: what lies between their common start and common end. With
 * the caret after the edit, an edit among repeated characters is placed where it was made (the common end
 * reaches no further left than the caret).
 */
export function changeBetween(before: string, after: string, caret?: number): TextChange {
  const most = Math.min(before.length, after.length);
  const endLimit = caret === undefined ? most : Math.max(0, Math.min(most, after.length - caret));
  let end = 0;
  while (end < endLimit && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) end++;
  let start = 0;
  while (start < most - end && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  return { at: start, removed: before.slice(start, before.length - end), inserted: after.slice(start, after.length - end) };
}

// What a key or command did, as the input event names it: runs of typing, of Backspace and of Delete
// each become one step, as the webview's own undo does; anything else is a step of its own.
export type EditKind = "type" | "back" | "forward" | "other";

export function editKind(inputType: string | undefined): EditKind {
  if (inputType === "insertText" || inputType === "insertLineBreak" || inputType === "insertParagraph") return "type";
  if (inputType === "deleteContentBackward") return "back";
  if (inputType === "deleteContentForward") return "forward";
  return "other";
}

interface Step extends TextChange {
  kind: EditKind;
}

// Enough for a long editing session; each step holds only the text it changed, and the oldest steps
// go first once the text they hold passes the budget (replacing a whole megabyte body a few dozen times).
const MOST_STEPS = 500;
const MOST_CHARS = 32 * 1024 * 1024;

const sizeOf = (step: TextChange) => step.removed.length + step.inserted.length;

export class EditHistory {
  private done: Step[] = [];
  private undone: Step[] = [];
  private held = 0;
  // A step that may still grow: cleared by a caret move, an undo or redo, or an edit of another kind.
  private open = false;

  get canUndo(): boolean {
    return this.done.length > 0;
  }

  get canRedo(): boolean {
    return this.undone.length > 0;
  }

  record(change: TextChange, kind: EditKind): void {
    if (change.removed === "" && change.inserted === "") return;
    this.undone = [];
    const last = this.done[this.done.length - 1];
    if (this.open && last && last.kind === kind && merge(last, change)) {
      this.held += sizeOf(change);
    } else {
      this.done.push({ ...change, kind });
      this.held += sizeOf(change);
      this.open = kind !== "other";
    }
    while (this.done.length > 1 && (this.done.length > MOST_STEPS || this.held > MOST_CHARS)) this.held -= sizeOf(this.done.shift()!);
  }

  /** The next edit starts a step of its own (the caret moved, or the text was changed another way). */
  seal(): void {
    this.open = false;
  }

  clear(): void {
    this.done = [];
    this.undone = [];
    this.held = 0;
    this.open = false;
  }

  /** The text before the last step, or null when there is none or `text` is not the text it left. */
  undo(text: string): HistoryStep | null {
    const step = this.done[this.done.length - 1];
    if (!step) return null;
    if (text.slice(step.at, step.at + step.inserted.length) !== step.inserted) return this.lost();
    this.done.pop();
    this.held -= sizeOf(step);
    this.undone.push(step);
    this.open = false;
    const restored = text.slice(0, step.at) + step.removed + text.slice(step.at + step.inserted.length);
    return { text: restored, selection: [step.at, step.at + step.removed.length] };
  }

  /** The text after the last undone step, or null when there is none or `text` is not the text it left. */
  redo(text: string): HistoryStep | null {
    const step = this.undone[this.undone.length - 1];
    if (!step) return null;
    if (text.slice(step.at, step.at + step.removed.length) !== step.removed) return this.lost();
    this.undone.pop();
    this.done.push(step);
    this.held += sizeOf(step);
    this.open = false;
    const caret = step.at + step.inserted.length;
    return { text: text.slice(0, step.at) + step.inserted + text.slice(step.at + step.removed.length), selection: [caret, caret] };
  }

  // The text no longer matches the steps (it was changed behind the history's back): nothing in them can
  // be applied safely any more.
  private lost(): null {
    this.clear();
    return null;
  }
}

// Grows `last` by `next` when `next` continues it: typing on at its end, Backspace just before it,
// Delete at the same place.
function merge(last: Step, next: TextChange): boolean {
  if (last.kind === "type" && next.removed === "" && next.at === last.at + last.inserted.length) {
    last.inserted += next.inserted;
    return true;
  }
  if (last.kind === "back" && last.inserted === "" && next.inserted === "" && next.at + next.removed.length === last.at) {
    last.at = next.at;
    last.removed = next.removed + last.removed;
    return true;
  }
  if (last.kind === "forward" && last.inserted === "" && next.inserted === "" && next.at === last.at) {
    last.removed += next.removed;
    return true;
  }
  return false;
}

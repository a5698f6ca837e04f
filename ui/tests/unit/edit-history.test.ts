import { describe, expect, it } from "vitest";
import { changeBetween, EditHistory, editKind, type EditKind, type TextChange } from "../../src/fields/history";

function apply(text: string, change: TextChange): string {
  return text.slice(0, change.at) + change.inserted + text.slice(change.at + change.removed.length);
}

// Feeds the history the way the area does: the text before and after each edit, and the caret after it.
function edit(history: EditHistory, text: string, next: string, caret: number, kind: EditKind): string {
  history.record(changeBetween(text, next, caret), kind);
  return next;
}

describe("the change between two texts", () => {
  it.each([
    // before, after, caret after the edit, expected change
    ["xaay", "xaaay", 2, { at: 1, removed: "", inserted: "a" }],
    ["abc", "abXc", undefined, { at: 2, removed: "", inserted: "X" }],
    ["xaay", "xay", 1, { at: 1, removed: "a", inserted: "" }],
    ["one two", "one 2", 5, { at: 4, removed: "two", inserted: "2" }],
    ["", "abc", 3, { at: 0, removed: "", inserted: "abc" }],
  ])("%j to %j (caret %s)", (before, after, caret, change) => {
    expect(changeBetween(before, after, caret)).toEqual(change);
    expect(apply(before, changeBetween(before, after, caret))).toBe(after);
  });

  it("names the kinds of input the webview reports", () => {
    expect(["insertText", "insertLineBreak", "deleteContentBackward", "deleteContentForward", "insertFromPaste", undefined].map(editKind)).toEqual([
      "type",
      "type",
      "back",
      "forward",
      "other",
      "other",
    ]);
  });
});

describe("edit history", () => {
  it("undoes a run of typing as one step, then redoes it, with the caret where it belongs", () => {
    const history = new EditHistory();
    let text = "ab\ncd";
    for (const [i, ch] of [..."XYZ"].entries()) text = edit(history, text, text.slice(0, 3 + i) + ch + text.slice(3 + i), 4 + i, "type");
    expect(text).toBe("ab\nXYZcd");
    const undone = history.undo(text);
    expect(undone).toEqual({ text: "ab\ncd", selection: [3, 3] });
    expect(history.undo(undone!.text)).toBeNull();
    expect(history.redo(undone!.text)).toEqual({ text: "ab\nXYZcd", selection: [6, 6] });
  });

  it.each([
    // Backspace three times from the end of "abcdef": one step, and the undo selects what came back.
    ["back", "abcdef", [["abcde", 5], ["abcd", 4], ["abc", 3]], { text: "abcdef", selection: [3, 6] }],
    // Delete three times at the start.
    ["forward", "abcdef", [["bcdef", 0], ["cdef", 0], ["def", 0]], { text: "abcdef", selection: [0, 3] }],
  ] as const)("undoes a run of %s deletions as one step", (kind, start, steps, expected) => {
    const history = new EditHistory();
    let text: string = start;
    for (const [next, caret] of steps) text = edit(history, text, next, caret, kind);
    expect(history.undo(text)).toEqual(expected);
  });

  it("starts a new step after a caret move, an edit of another kind, or a replaced selection", () => {
    const history = new EditHistory();
    let text = "hello";
    text = edit(history, text, "hello!", 6, "type");
    history.seal();
    text = edit(history, text, "hello!?", 7, "type"); // after a caret move
    text = edit(history, text, "hello!", 6, "back"); // another kind
    text = edit(history, text, "hello!{{name}}", 14, "other"); // a completion or paste
    text = edit(history, text, "hello!{{name}}.", 15, "type");
    const seen: string[] = [];
    for (let step = history.undo(text); step; step = history.undo(step.text)) seen.push(step.text);
    expect(seen).toEqual(["hello!{{name}}", "hello!", "hello!?", "hello!", "hello"]);
  });

  it("drops the redo steps on a new edit", () => {
    const history = new EditHistory();
    const text = edit(history, "a", "ab", 2, "type");
    const undone = history.undo(text)!;
    edit(history, undone.text, "ac", 2, "type");
    expect(history.canRedo).toBe(false);
    expect(history.redo("ac")).toBeNull();
  });

  it("gives nothing back, and forgets its steps, when the text is not the one it left", () => {
    const history = new EditHistory();
    let text = edit(history, "abc", "abXc", 3, "type");
    history.seal();
    text = edit(history, text, "abXcY", 5, "type");
    expect(history.undo("something else entirely")).toBeNull();
    expect(history.canUndo).toBe(false);
    expect(history.undo(text)).toBeNull();
  });

  it("lets the oldest steps go when the text they hold passes its budget, but keeps the last one", () => {
    const history = new EditHistory();
    const big = "x".repeat(7 * 1024 * 1024);
    let text = "";
    for (const mark of ["a", "b", "c"]) {
      history.record({ at: 0, removed: text, inserted: mark + big }, "other");
      text = mark + big;
    }
    // Each replacement holds the text before and after it: 7, 14 and 14 Mi characters, so the first goes.
    let step = history.undo(text);
    expect(step?.text[0]).toBe("b");
    step = history.undo(step!.text);
    expect(step?.text[0]).toBe("a");
    expect(history.undo(step!.text)).toBeNull();

    const alone = new EditHistory();
    alone.record({ at: 0, removed: "", inserted: big + big + big }, "other");
    expect(alone.undo(big + big + big)).toEqual({ text: "", selection: [0, 0] });
  });

  it("restores the exact text through a long random session, and redoes back to its end", () => {
    // A small seeded generator, so a failure can be replayed.
    let seed = 12345;
    const random = (n: number) => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) % n;
    };
    const kinds: EditKind[] = ["type", "back", "forward", "other"];
    const history = new EditHistory();
    const start = Array.from({ length: 50 }, (_, i) => `line ${i} {{v}} "x": [1, 2]`).join("\n");
    let text = start;
    let caret = 10;
    for (let i = 0; i < 300; i++) {
      const kind = kinds[random(4)];
      if (random(5) === 0) {
        caret = random(text.length + 1);
        history.seal();
      }
      let next = text;
      if (kind === "type") next = text.slice(0, caret) + "ab\n{"[random(4)] + text.slice(caret);
      if (kind === "type") caret++;
      if (kind === "back" && caret > 0) next = text.slice(0, caret - 1) + text.slice(caret--);
      if (kind === "forward") next = text.slice(0, caret) + text.slice(caret + 1);
      if (kind === "other") {
        const end = Math.min(text.length, caret + random(8));
        next = text.slice(0, caret) + "{{x}}".repeat(random(3)) + text.slice(end);
        caret = next.length - (text.length - end);
      }
      text = edit(history, text, next, caret, kind);
    }
    const end = text;
    let steps = 0;
    for (let step = history.undo(text); step; step = history.undo(text)) {
      text = step.text;
      steps++;
    }
    expect(text).toBe(start);
    expect(steps).toBeGreaterThan(10);
    for (let step = history.redo(text); step; step = history.redo(text)) text = step.text;
    expect(text).toBe(end);
  });
});

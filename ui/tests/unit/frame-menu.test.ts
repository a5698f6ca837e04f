import { describe, expect, it } from "vitest";
import { gatherMenu, joinSections, placeMenu, SEPARATOR, stepHighlight, type MenuEntry } from "../../src/frame/menu-model";

const item = (label: string, disabled = false): MenuEntry => ({ label, disabled, run: () => undefined });
const labels = (entries: MenuEntry[]) => entries.map((e) => ("sep" in e ? "—" : e.label));

describe("context menu sections", () => {
  it("puts the selection's Copy above a row's menu, separated", () => {
    const out = gatherMenu([item("Copy")], [{ items: [item("Rename…"), item("Delete")], fallback: false }]);
    expect(labels(out)).toEqual(["Copy", "—", "Rename…", "Delete"]);
  });

  it("shows a fallback menu only when nothing more specific claimed the click", () => {
    const empty = { items: [item("New tab")], fallback: true };
    expect(labels(gatherMenu([], [{ items: [item("Close tab")], fallback: false }, empty]))).toEqual(["Close tab"]);
    expect(labels(gatherMenu([], [empty]))).toEqual(["New tab"]);
    expect(labels(gatherMenu([item("Copy")], [empty]))).toEqual(["Copy"]);
    // An empty specific list does not hide the fallback.
    expect(labels(gatherMenu([], [{ items: [], fallback: false }, empty]))).toEqual(["New tab"]);
  });

  it("drops leading, trailing and doubled separators", () => {
    const out = joinSections([[SEPARATOR, item("a"), SEPARATOR, SEPARATOR, item("b"), SEPARATOR], [], [SEPARATOR, item("c")]]);
    expect(labels(out)).toEqual(["a", "—", "b", "—", "c"]);
    expect(joinSections([[SEPARATOR], []])).toEqual([]);
  });
});

describe("menu placement", () => {
  const view = { width: 1440, height: 900 };
  const menu = { width: 200, height: 300 };
  it.each([
    ["opens at the pointer when it fits", { x: 100, y: 100 }, { left: 100, top: 100 }],
    ["opens to the left near the right edge", { x: 1400, y: 100 }, { left: 1200, top: 100 }],
    ["moves up to end 4 px above the bottom", { x: 100, y: 800 }, { left: 100, top: 596 }],
    ["stays inside in the bottom-right corner", { x: 1439, y: 899 }, { left: 1239, top: 596 }],
  ])("%s", (_name, pointer, expected) => {
    const pos = placeMenu(pointer, menu, view);
    expect(pos).toEqual(expected);
    expect(pos.left + menu.width).toBeLessThanOrEqual(view.width);
    expect(pos.top + menu.height).toBeLessThanOrEqual(view.height);
  });

  it("never goes past 4 px from the left or top in a small window", () => {
    expect(placeMenu({ x: 50, y: 50 }, menu, { width: 120, height: 120 })).toEqual({ left: 4, top: 4 });
  });
});

describe("menu highlight", () => {
  const entries = [item("a", true), item("b"), SEPARATOR, item("c"), item("d", true)];
  it("moves among enabled items and wraps", () => {
    expect(stepHighlight(entries, -1, 1)).toBe(1);
    expect(stepHighlight(entries, -1, -1)).toBe(3);
    expect(stepHighlight(entries, 1, 1)).toBe(3);
    expect(stepHighlight(entries, 3, 1)).toBe(1);
    expect(stepHighlight(entries, 1, -1)).toBe(3);
    expect(stepHighlight([item("x", true)], -1, 1)).toBe(-1);
  });
});

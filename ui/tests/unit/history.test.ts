import { beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../../src/common/model";
import { historyActions } from "../../src/history/actions";
import { filterEntries, sameRequestRuns, toggledPick, withDayHeadings } from "../../src/history/model";
import { runStore, resetRunStore } from "../../src/spine/runs";
import { getState, initialState, resetState, setState } from "../../src/spine/store";
import { tabFor } from "../../src/tabs/actions";
import { memoryStorage } from "./memory-storage";

let storage: ReturnType<typeof memoryStorage>;

beforeEach(() => {
  storage = memoryStorage();
  vi.stubGlobal("localStorage", storage);
  resetState(initialState());
  resetRunStore();
});

function entry(id: string, at: number, over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    at,
    spec: { name: `req ${id}`, method: "GET", url: `https://api.test/${id}` },
    path: null,
    env: null,
    status: 200,
    error: null,
    totalUs: 1000,
    stored: true,
    ...over,
  };
}

describe("picks", () => {
  it("keeps the last two picks and drops a picked id when toggled again", () => {
    expect(toggledPick(toggledPick(toggledPick([], "a"), "b"), "c")).toEqual(["b", "c"]);
    expect(toggledPick(["a", "b"], "a")).toEqual(["b"]);
  });

  it("compares the picks with the older run as A, whatever the pick order", () => {
    const tab = tabFor(null, { name: "x", method: "GET", url: "" });
    setState({ tabs: [tab], activeId: tab.id, history: [entry("new", 300), entry("mid", 200), entry("old", 100)] });
    for (const id of ["old", "new", "mid"]) historyActions.toggleHistSel(id);
    historyActions.comparePicks();
    expect(getState().tabs[0].compare).toEqual({ a: "mid", b: "new" });
    expect(getState().histSel).toEqual([]);
  });

  it("opens a scratch tab to compare in when none is open, and ignores unknown ids", () => {
    setState({ history: [entry("b", 2), entry("a", 1)] });
    historyActions.compare("a", "zzz", "no-tab");
    expect(getState().tabs).toEqual([]);
    setState({ histSel: ["b", "a"] });
    historyActions.comparePicks();
    expect(getState().tabs).toHaveLength(1);
    expect(getState().tabs[0].compare).toEqual({ a: "a", b: "b" });
  });
});

describe("the list", () => {
  it("filters on URL and name, and writes a day heading whenever the day changes", () => {
    const list = [entry("a", 3, { spec: { name: "Log in", method: "POST", url: "/auth" } }), entry("b", 2), entry("c", 1)];
    expect(filterEntries(list, "LOG").map((e) => e.id)).toEqual(["a"]);
    const days: Record<number, string> = { 3: "Mon", 2: "Sun", 1: "Mon" };
    expect(withDayHeadings(list, (at) => days[at]).map((x) => ("heading" in x ? x.heading : x.entry.id))).toEqual([
      "Mon",
      "a",
      "Sun",
      "b",
      "Mon",
      "c",
    ]);
  });

  it("finds other runs of the same file, or of the same method and URL for scratch requests", () => {
    const list = [
      entry("1", 5, { path: "a.http" }),
      entry("2", 4, { path: "a.http", status: null, error: "ECONNREFUSED" }),
      entry("3", 3, { path: "a.http" }),
      entry("4", 2, { spec: { method: "GET", url: "https://x" } }),
      entry("5", 1, { spec: { method: "GET", url: "https://x" } }),
      entry("6", 0, { spec: { method: "POST", url: "https://x" } }),
    ];
    expect(sameRequestRuns(list, "1").map((e) => e.id)).toEqual(["3"]);
    expect(sameRequestRuns(list, "5").map((e) => e.id)).toEqual(["4"]);
  });

  it("replaces the open tab's request rather than opening a second tab", () => {
    const tab = tabFor("a.http", { name: "A", method: "GET", url: "https://now" });
    setState({ tabs: [tab], activeId: null });
    historyActions.openHistory(entry("1", 1, { path: "a.http", spec: { name: "A", method: "GET", url: "https://then" } }));
    expect(getState().tabs).toHaveLength(1);
    expect(getState().tabs[0].spec.url).toBe("https://then");
    expect(getState().activeId).toBe(tab.id);
  });

  it("removes an entry with its pick and stored run, and clears everything", async () => {
    setState({ workspace: { root: "/w", name: "w", tree: [], environments: null, envError: null } as never, history: [entry("a", 2), entry("b", 1)], histSel: ["a", "b"] });
    await runStore.putRun({ id: "a", root: "/w", path: null, at: 2, request: { method: "GET", url: "" }, status: 200, statusText: "OK", headers: [], contentType: null, sizeBytes: 0, totalUs: 1, bodyText: "x", bodyNote: null });
    await historyActions.removeHistory("a");
    expect(getState().histSel).toEqual(["b"]);
    expect(await runStore.getRun("a")).toBeNull();
    expect(JSON.parse(storage.getItem("halvero.history:/w") ?? "[]").map((e: HistoryEntry) => e.id)).toEqual(["b"]);
    await historyActions.clearHistory();
    expect(getState().history).toEqual([]);
    expect(storage.getItem("halvero.history:/w")).toBe("[]");
  });
});

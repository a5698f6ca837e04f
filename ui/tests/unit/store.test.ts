import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cancelDialog, ask, closeDialog, confirm, currentDialog, currentToasts, dismissToast, toast } from "../../src/spine/notify";
import { resetRunStore, runStore, storedRunOf } from "../../src/spine/runs";
import {
  activeTab,
  announce,
  blankSpec,
  currentVars,
  envVars,
  getState,
  initialState,
  isDirty,
  resetState,
  setState,
  subscribe,
  type AppState,
} from "../../src/spine/store";
import type { Workspace } from "../../src/common/model";
import { memoryStorage } from "./memory-storage";

beforeEach(() => {
  vi.stubGlobal("localStorage", memoryStorage());
  resetState();
});
afterEach(() => vi.unstubAllGlobals());

describe("application store", () => {
  it("replaces the state on every change and tells each subscriber once, in order", () => {
    const seen: string[] = [];
    const stopA = subscribe(() => seen.push(`a:${getState().filter}`));
    const stopB = subscribe(() => seen.push(`b:${getState().filter}`));
    const before = getState();
    setState({ filter: "x" });
    setState((s) => ({ filter: s.filter + "y" }));
    stopA();
    setState({ filter: "z" });
    stopB();
    expect(seen).toEqual(["a:x", "b:x", "a:xy", "b:xy", "b:z"]);
    expect(before.filter).toBe("");
    expect(getState()).not.toBe(before);
  });

  it("starts with the documented empty state and stored pane sizes within their bounds", () => {
    vi.stubGlobal("localStorage", memoryStorage({ "halvero.sideWidth": "999", "halvero.splitRatio": '"wide"' }));
    expect(initialState()).toMatchObject({
      workspace: null,
      envName: null,
      tabs: [],
      activeId: null,
      sideTab: "files",
      view: "workspace",
      settingsSection: "general",
      sideWidth: 420,
      splitRatio: 0.5,
      announce: { text: "", n: 0, urgent: false },
    });
  });

  it("finds the active tab and tells a dirty one by its JSON text", () => {
    const spec = blankSpec();
    const tab = { id: "t", path: "a.http", spec, saved: structuredClone(spec), reqTab: "params", resTab: "pretty", run: { kind: "idle" as const }, compare: null };
    setState({ tabs: [tab], activeId: "t" });
    expect(activeTab(getState())).toBe(tab);
    expect(activeTab({ ...getState(), activeId: "gone" })).toBeNull();
    expect(isDirty(tab)).toBe(false);
    expect(isDirty({ ...tab, spec: { ...spec, url: "http://x" } })).toBe(true);
    expect(isDirty({ ...tab, saved: { ...spec, name: "" } })).toBe(true);
    // As in the JSON text: an absent key equals one holding undefined, but not one holding null.
    expect(isDirty({ ...tab, spec: { ...spec, refName: undefined } })).toBe(false);
    expect(isDirty({ ...tab, spec: { ...spec, refName: null } })).toBe(true);
    expect(isDirty({ ...tab, spec: { ...spec, headers: [{ name: "A", value: "1" }] } })).toBe(true);
    expect(spec).toEqual({ name: "Untitled request", method: "GET", url: "", headers: [], body: null });
  });

  it("merges the variables: script globals under the active environment", () => {
    const workspace = {
      root: "/w",
      name: "w",
      tree: [],
      envError: null,
      environments: { names: ["dev"], vars: { dev: { base: "http://dev", token: "d" } }, shared: { base: "http://shared" } },
    } satisfies Workspace;
    const state = (over: Partial<AppState>): AppState => ({ ...getState(), workspace, runtime: { token: "g", only: "1" }, ...over });
    expect(envVars({ ...getState(), workspace: null })).toEqual({});
    expect(envVars(state({ envName: null }))).toEqual({ base: "http://shared" });
    expect(envVars(state({ envName: "gone" }))).toEqual({ base: "http://shared" });
    const s = state({ envName: "dev" });
    expect(currentVars(s)).toEqual({ token: "d", only: "1", base: "http://dev" });
    expect(currentVars({ ...s, filter: "other key" })).toBe(currentVars(s));
    expect(currentVars({ ...s, runtime: { only: "2" } })).toEqual({ only: "2", base: "http://dev", token: "d" });
  });

  it("counts announcements so the same text is announced again", () => {
    announce("Saved");
    announce("Saved", true);
    expect(getState().announce).toEqual({ text: "Saved", n: 2, urgent: true });
  });
});

describe("toasts and dialogs", () => {
  afterEach(() => {
    for (const t of currentToasts()) dismissToast(t.id);
    cancelDialog();
    vi.useRealTimers();
  });

  it("keeps one toast per message, errors first, for their time", () => {
    vi.useFakeTimers();
    toast("Saved");
    toast("Could not save: disk full", "err");
    toast("Saved");
    expect(currentToasts().map((t) => t.id)).toEqual(["err:Could not save: disk full", "ok:Saved"]);
    vi.advanceTimersByTime(3000);
    expect(currentToasts().map((t) => t.id)).toEqual(["err:Could not save: disk full"]);
    vi.advanceTimersByTime(3000);
    expect(currentToasts()).toEqual([]);
  });

  it("replaces an open dialog, which then answers as cancelled", async () => {
    const first = confirm({ title: "Delete?" });
    const second = ask({ title: "Rename", label: "Name", value: " a " });
    await expect(first).resolves.toBe(false);
    const open = currentDialog()!;
    expect(open.kind).toBe("ask");
    closeDialog(open, { value: "  users.http ", checked: true });
    await expect(second).resolves.toEqual({ value: "users.http", checked: true });
    expect(currentDialog()).toBeNull();
  });
});

describe("stored runs", () => {
  const response = {
    status: 200,
    statusText: "OK",
    headers: [],
    contentType: "application/json",
    sizeBytes: 10,
    timing: { totalUs: 1234 } as never,
    bodyText: "{}" as string | null,
    bodyBase64: null as string | null,
    truncated: false,
  };
  const entry = { id: "h1", root: "/w", path: "a.http", at: 1, request: { name: "a", method: "GET", url: "https://api.test/a" } };

  it.each([
    ["a text body", {}, "{}", null],
    ["a binary body", { bodyText: null, bodyBase64: "AAE=" }, null, "Binary body, not stored"],
    ["a 6 MB text", { bodyText: "x".repeat(6 * 1024 * 1024) }, null, "Body over 5 MB, not stored"],
    ["a cut-off 1 MB text", { bodyText: "y".repeat(1024 * 1024), truncated: true }, "y".repeat(1024 * 1024), "Body was cut off when downloaded"],
  ])("keeps %s as the rules say", (_name, over, bodyText, bodyNote) => {
    const run = storedRunOf(entry, { ...response, ...over });
    expect(run).toMatchObject({ ...entry, status: 200, totalUs: 1234, bodyNote });
    expect(run.bodyText).toBe(bodyText);
  });

  it("works from memory when the database is missing", async () => {
    resetRunStore();
    const run = storedRunOf(entry, response);
    await runStore.putRun(run);
    expect(runStore.cachedRun("h1")).toBe(run);
    await expect(runStore.getRun("h1")).resolves.toBe(run);
    await expect(runStore.getRun("nope")).resolves.toBeNull();
    await runStore.warmRuns(["h1", "nope"]);
    await runStore.deleteRuns(["h1"]);
    expect(runStore.cachedRun("h1")).toBeNull();
  });
});

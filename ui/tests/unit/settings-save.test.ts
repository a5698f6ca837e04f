// Saving the settings file: one save per burst, and no change lost when the window closes inside the burst.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSettings, SAVE_DELAY_MS, savePending, updateSettings } from "../../src/settings/persist";
import { closeDialog, currentDialog, currentToasts, dismissToast } from "../../src/spine/notify";
import { blankSpec, initialState, resetState, setState, type Tab } from "../../src/spine/store";
import { installCloseGuard, type CloseGuardShell } from "../../src/view/close-guard";
import { memoryStorage } from "./memory-storage";
import { loadShellPage } from "./shell-page";

// Timers are fake here: let every pending promise callback run without moving the clock.
const settle = () => vi.advanceTimersByTimeAsync(0);
let answerPending: () => void = () => undefined;

function desktopPage() {
  const page = loadShellPage();
  const win = Object.assign(new EventTarget(), { __HALVERO__: page.window.__HALVERO__ });
  vi.stubGlobal("window", win);
  const calls = () => page.posted.map((p) => JSON.parse(p.text) as { cmd: string; args: Record<string, any> });
  const saves = () => calls().filter((c) => c.cmd === "save_settings");
  let answered = 0;
  const answerAll = () => {
    for (; answered < page.posted.length; answered++) page.posted[answered].reply('{"ok":null}');
  };
  answerPending = answerAll;
  return { win, posted: page.posted, calls, saves, answerAll };
}

// Stands in for the shell's close-request events; records what the page asked of it, in order.
function fakeShell(log: string[]) {
  let handler: (() => void) | null = null;
  const shell: CloseGuardShell = {
    listen: async (h) => {
      handler = h;
      log.push("listen");
      return async () => {
        handler = null;
        log.push("unlisten");
      };
    },
    destroy: async () => void log.push("destroy"),
  };
  return { shell, requestClose: () => handler?.(), listening: () => handler !== null };
}

function tab(path: string | null, changed: boolean): Tab {
  const spec = { ...blankSpec(), name: path ?? "Scratch", url: "https://api.example/" };
  return {
    id: path ?? "scratch",
    path,
    spec: changed ? { ...spec, url: "https://api.example/changed" } : spec,
    saved: spec,
    reqTab: "params",
    resTab: "pretty",
    run: { kind: "idle" },
    compare: null,
  };
}

let storage: ReturnType<typeof memoryStorage>;

beforeEach(() => {
  vi.useFakeTimers();
  storage = memoryStorage();
  vi.stubGlobal("localStorage", storage);
  resetState(initialState());
});

afterEach(async () => {
  const flushed = flushSettings();
  answerPending();
  await flushed;
  for (const t of currentToasts()) dismissToast(t.id);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("saving settings", () => {
  it("writes the local copy at once and the file once per burst, with the last record", async () => {
    const page = desktopPage();
    updateSettings({ theme: "light" });
    expect(JSON.parse(storage.items.get("halvero.settings")!).theme).toBe("light");
    vi.advanceTimersByTime(SAVE_DELAY_MS - 10);
    updateSettings({ theme: "dark" });
    vi.advanceTimersByTime(SAVE_DELAY_MS - 10);
    updateSettings({ timeoutMs: 5000 });
    expect(page.saves()).toEqual([]);
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(page.saves()).toHaveLength(1);
    expect(page.saves()[0].args.settings).toMatchObject({ theme: "dark", timeoutMs: 5000 });
    expect(savePending()).toBe(true);
    page.answerAll();
    await settle();
    expect(savePending()).toBe(false);
  });

  it("shows a failed save and tries the file again with the next change", async () => {
    const page = desktopPage();
    updateSettings({ theme: "light" });
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    page.posted[0].reply('{"err":"Permission denied: /cfg/settings.json"}');
    await settle();
    expect(currentToasts().map((t) => [t.text, t.error])).toEqual([["Could not save settings: Permission denied: /cfg/settings.json", true]]);
    updateSettings({ theme: "dark" });
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(page.saves().map((c) => c.args.settings.theme)).toEqual(["light", "dark"]);
  });
});

describe("closing the window", () => {
  it("writes a change made just before the close before the window goes", async () => {
    const page = desktopPage();
    const log: string[] = [];
    const { shell, requestClose } = fakeShell(log);
    const stop = installCloseGuard(shell);
    updateSettings({ theme: "light" });
    await settle();
    expect(log).toEqual(["listen"]);
    vi.advanceTimersByTime(100);

    requestClose();
    await settle();
    // The save went out at once, and the window waits for it.
    expect(page.saves().map((c) => c.args.settings.theme)).toEqual(["light"]);
    expect(log).not.toContain("destroy");
    page.answerAll();
    await settle();
    await settle();
    expect(log.filter((l) => l === "destroy")).toHaveLength(1);
    // The delayed save does not fire a second time.
    vi.advanceTimersByTime(SAVE_DELAY_MS * 2);
    expect(page.saves()).toHaveLength(1);
    stop();
  });

  it("writes a pending change when the page goes away", () => {
    const page = desktopPage();
    const stop = installCloseGuard(fakeShell([]).shell);
    updateSettings({ density: "comfortable" });
    page.win.dispatchEvent(new Event("pagehide"));
    expect(page.saves().map((c) => c.args.settings.density)).toEqual(["comfortable"]);
    stop();
  });

  it("listens only while something must be held", async () => {
    const page = desktopPage();
    const log: string[] = [];
    const { shell, listening } = fakeShell(log);
    const stop = installCloseGuard(shell);
    await settle();
    expect(listening()).toBe(false);
    setState({ tabs: [tab(null, true)] });
    await settle();
    expect(listening()).toBe(false);
    setState({ tabs: [tab("users/get.http", true)] });
    await settle();
    expect(listening()).toBe(true);
    setState({ tabs: [tab("users/get.http", false)] });
    await settle();
    expect(log).toEqual(["listen", "unlisten"]);
    updateSettings({ theme: "dark" });
    await settle();
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    page.answerAll();
    await settle();
    await settle();
    expect(log).toEqual(["listen", "unlisten", "listen", "unlisten"]);
    stop();
  });

  it.each([
    ["one dirty saved tab", [tab("users/get.http", true), tab(null, true)], "Close Halvero with unsaved changes in users/get.http?"],
    ["two", [tab("a.http", true), tab("b/c.http", true)], "Close Halvero with 2 unsaved requests?"],
  ])("asks about %s and closes only when told to", async (_name, tabs, title) => {
    desktopPage();
    const log: string[] = [];
    const { shell, requestClose } = fakeShell(log);
    const stop = installCloseGuard(shell);
    setState({ tabs });
    await settle();

    requestClose();
    await settle();
    const first = currentDialog()!;
    expect(first.options).toMatchObject({ title, ok: "Close without saving", danger: true });
    expect((first.options as { body: string }).body).toMatch(/: these changes will be lost\. Press (⌘|Ctrl\+)S in a tab to save it\.$/);
    closeDialog(first, false);
    await settle();
    expect(log).toEqual(["listen"]);

    requestClose();
    await settle();
    closeDialog(currentDialog()!, true);
    await settle();
    expect(log).toEqual(["listen", "destroy"]);
    // Once agreed, a later request closes without asking.
    requestClose();
    await settle();
    expect(currentDialog()).toBeNull();
    expect(log).toEqual(["listen", "destroy", "destroy"]);
    stop();
  });
});

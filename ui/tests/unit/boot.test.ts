import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { uncaughtErrorText, unhandledRejectionText } from "../../src/common/error-text";
import { DEFAULT_SETTINGS, withDefaults } from "../../src/settings/settings";
import { installErrorReports } from "../../src/spine/report-errors";
import { actions, loadFeatures, openWorkspaceAt, registerActions, setFeatureLoader } from "../../src/spine/actions";
import { getState, resetState } from "../../src/spine/store";
import type { Workspace } from "../../src/common/model";
import { openFirstFolder } from "../../src/view/mount";
import { memoryStorage } from "./memory-storage";

describe("error reports", () => {
  it("words uncaught errors and rejections as the native log expects", () => {
    expect(uncaughtErrorText({ message: "TypeError: x is undefined", filename: "halvero://localhost/assets/index-a.js", lineno: 3, colno: 17 })).toBe(
      "TypeError: x is undefined at halvero://localhost/assets/index-a.js:3:17",
    );
    const withStack = Object.assign(new Error("boom"), { stack: "Error: boom\n  at f (x.js:1:2)" });
    const cases: [unknown, string][] = [
      [withStack, "Error: boom\n  at f (x.js:1:2)"],
      [Object.assign(new Error("no stack"), { stack: "" }), "no stack"],
      [{ message: "plain object" }, "plain object"],
      ["`open_workspace` is not available in this build yet", "`open_workspace` is not available in this build yet"],
      [undefined, "undefined"],
      [null, "null"],
      [42, "42"],
    ];
    for (const [reason, text] of cases) expect(unhandledRejectionText(reason)).toBe("unhandled rejection: " + text);
  });

  it("sends each uncaught failure once and swallows a failing report", async () => {
    const target = new EventTarget();
    const send = vi.fn((_message: string) => Promise.reject("no shell"));
    installErrorReports(target, send);
    target.dispatchEvent(Object.assign(new Event("error"), { message: "Oops", filename: "f.js", lineno: 1, colno: 2 }));
    target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: "nope" }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(send.mock.calls).toEqual([["Oops at f.js:1:2"], ["unhandled rejection: nope"]]);
  });
});

describe("settings record", () => {
  it("keeps stored values of the right kind and drops the rest", () => {
    const s = withDefaults({
      theme: "dark",
      timeoutMs: "fast",
      recentFolders: ["/a"],
      clientCerts: null,
      noProxy: ["x"],
      unknownKey: 1,
      userAgent: "Halvero/0.9.0",
      codeFont: "JetBrains Mono",
    });
    expect(s).toMatchObject({ theme: "dark", timeoutMs: 30000, recentFolders: ["/a"], clientCerts: [], noProxy: "localhost, 127.0.0.1" });
    expect(s.userAgent).toBe("Halvero/1.0.1");
    expect(s.codeFont).toBe("Geist Mono");
    expect(Object.keys(s)).toEqual(Object.keys(DEFAULT_SETTINGS));
    expect(withDefaults({ codeFont: "JetBrains Mono", codeFontChosen: true, userAgent: "Halvero/1.0.1 (mine)" })).toMatchObject({
      codeFont: "JetBrains Mono",
      userAgent: "Halvero/1.0.1 (mine)",
    });
    for (const stored of [42, [1], "x", null]) expect(withDefaults(stored)).toEqual(DEFAULT_SETTINGS);
  });
});

describe("first mount", () => {
  let storage: ReturnType<typeof memoryStorage>;

  function bridge(over: Partial<{ file: unknown; loadFails: boolean; folder: string | null }> = {}) {
    const calls: string[] = [];
    return {
      calls,
      loadSettings: async () => {
        calls.push("load_settings");
        if (over.loadFails) throw "no configuration folder";
        return { path: "/cfg/settings.json", settings: over.file ?? null };
      },
      initialFolder: async () => {
        calls.push("initial_folder");
        return over.folder ?? null;
      },
      openWorkspace: async (root: string): Promise<never> => {
        calls.push(`open_workspace ${root}`);
        throw "`open_workspace` is not available in this build yet";
      },
    };
  }

  beforeEach(() => {
    storage = memoryStorage({ "halvero.settings": JSON.stringify({ theme: "light", recentFolders: ["/w/last", "/w/older"] }) });
    vi.stubGlobal("localStorage", storage);
    resetState();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("lets the settings file win over the local copy, and keeps the recent list", async () => {
    const b = bridge({ file: { theme: "dark", reopenLastFolder: false } });
    await openFirstFolder(b);
    expect(b.calls).toEqual(["load_settings", "initial_folder"]);
    expect(getState()).toMatchObject({ theme: "dark", settingsPath: "/cfg/settings.json", recent: ["/w/last", "/w/older"] });
    expect(JSON.parse(storage.items.get("halvero.settings")!)).toMatchObject({ theme: "dark", recentFolders: ["/w/last", "/w/older"] });
  });

  it.each([
    ["an empty file", { file: false }],
    ["a failed load", { loadFails: true }],
  ])("keeps the local copy after %s", async (_name, over) => {
    await openFirstFolder(bridge(over));
    expect(getState().theme).toBe("light");
  });

  it.each([
    ["the folder named at launch", { folder: "/w/given" }, "/w/given"],
    ["the last folder used", {}, "/w/last"],
  ])("opens %s and shows why it could not", async (_name, over, root) => {
    const b = bridge(over);
    await openFirstFolder(b);
    expect(b.calls).toEqual(["load_settings", "initial_folder", `open_workspace ${root}`]);
    expect(getState().wsError).toBe("`open_workspace` is not available in this build yet");
  });
});

describe("features loaded on first use", () => {
  const workspace = { root: "/w/a", name: "a", tree: [] } as unknown as Workspace;

  beforeEach(() => {
    vi.stubGlobal("localStorage", memoryStorage());
    resetState();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    setFeatureLoader(() => Promise.resolve());
    delete actions.adoptWorkspace;
  });

  it("opens a folder only once its features are there, loading them once", async () => {
    const adopted: string[] = [];
    let loads = 0;
    let arrive = () => {};
    setFeatureLoader(() => {
      loads++;
      return new Promise<void>((resolve) => {
        arrive = () => {
          // What the features' own module does when it is evaluated.
          registerActions({ adoptWorkspace: (w) => void adopted.push(w.root) });
          resolve();
        };
      });
    });
    const opening = openWorkspaceAt("/w/a", async () => workspace);
    const second = loadFeatures();
    await Promise.resolve();
    expect(adopted).toEqual([]);
    arrive();
    await Promise.all([opening, second]);
    // Adopted by the tab features (tabs restored), not merely put in the store.
    expect(adopted).toEqual(["/w/a"]);
    expect(getState().workspace).toBeNull();
    expect(loads).toBe(1);
  });

  it("shows a failed load like a failed open, and tries again the next time", async () => {
    let loads = 0;
    setFeatureLoader(() => (++loads === 1 ? Promise.reject(new Error("chunk missing")) : Promise.resolve()));
    await openWorkspaceAt("/w/a", async () => workspace);
    expect(getState().wsError).toContain("chunk missing");
    await openWorkspaceAt("/w/a", async () => workspace);
    expect(loads).toBe(2);
    expect(getState()).toMatchObject({ workspace, wsError: null });
  });
});

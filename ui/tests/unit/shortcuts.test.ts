import { describe, expect, it } from "vitest";
import { blankSpec } from "../../src/spine/store";
import { closeQuestion, clampSideWidth, importable, splitRatioAt } from "../../src/view/input-rules";
import {
  menuKeyToReplay,
  paneKind,
  shortcutFor,
  stepScale,
  tabKeyTarget,
  type KeyInput,
  type ShortcutContext,
} from "../../src/view/shortcuts";

const CTX: ShortcutContext = {
  hasWorkspace: true,
  view: "workspace",
  envNames: ["local", "staging"],
  envName: "staging",
  uiScale: 1,
  activeKind: "http",
  activeSending: false,
  modalOpen: false,
  inTextField: false,
};

function press(keys: string): KeyInput {
  const parts = keys.split("+");
  const key = parts.pop() || "+";
  return {
    key,
    metaKey: parts.includes("Meta"),
    ctrlKey: parts.includes("Ctrl"),
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
    defaultPrevented: false,
  };
}

describe("shortcut table", () => {
  it.each([
    ["Ctrl+Enter", {}, { do: "send" }],
    ["Meta+s", {}, { do: "save" }],
    ["Ctrl+S", {}, { do: "save" }],
    ["Ctrl+n", {}, { do: "newTab" }],
    ["Ctrl+o", {}, { do: "openFolder" }],
    ["Ctrl+k", {}, { do: "palette" }],
    ["Ctrl+p", {}, { do: "palette" }],
    ["Ctrl+e", {}, { do: "showView", view: "environments" }],
    ["Ctrl+e", { view: "environments" }, { do: "showView", view: "workspace" }],
    ["Ctrl+e", { hasWorkspace: false }, null],
    ["Ctrl+,", {}, { do: "showView", view: "settings" }],
    ["Ctrl+,", { view: "settings" }, { do: "showView", view: "workspace" }],
    ["Ctrl+i", {}, { do: "import" }],
    ["Ctrl+w", {}, { do: "closeTab" }],
    ["Ctrl+l", {}, { do: "focusUrl" }],
    ["Ctrl+0", {}, { do: "setEnv", name: null }],
    ["Ctrl+2", {}, { do: "setEnv", name: "staging" }],
    ["Ctrl+1", {}, { do: "setEnv", name: "local" }],
    ["Ctrl+3", { envName: "local" }, { do: "setEnv", name: "local" }],
    ["Ctrl+1", { hasWorkspace: false }, null],
    ["Ctrl+=", {}, { do: "setScale", value: 1.1 }],
    ["Ctrl++", {}, { do: "setScale", value: 1.1 }],
    ["Ctrl+-", {}, { do: "setScale", value: 0.9 }],
    ["Ctrl+=", { uiScale: 1.5 }, { do: "setScale", value: 1.5 }],
    ["Ctrl+-", { uiScale: 0.8 }, { do: "setScale", value: 0.8 }],
    ["Ctrl+=", { uiScale: 1.33 }, { do: "setScale", value: 1.1 }],
    ["Ctrl+.", { activeKind: "grpc" }, { do: "cancelCall" }],
    ["Ctrl+.", { activeSending: true }, { do: "cancelSend" }],
    ["Ctrl+.", {}, null],
    ["Escape", { activeSending: true }, { do: "cancelSend" }],
    ["Escape", { view: "settings" }, { do: "showView", view: "workspace" }],
    ["Escape", { view: "settings", modalOpen: true }, null],
    ["Escape", { view: "environments", inTextField: true }, null],
    ["Escape", {}, null],
    ["/", {}, { do: "focusSearch" }],
    ["/", { inTextField: true }, null],
    ["Ctrl+Shift+]", {}, { do: "cycleTab", step: 1 }],
    ["Ctrl+Shift+}", {}, { do: "cycleTab", step: 1 }],
    ["Meta+Shift+{", {}, { do: "cycleTab", step: -1 }],
    ["s", {}, null],
    ["Ctrl+q", {}, null],
  ] as [string, Partial<ShortcutContext>, unknown][])("%s with %o", (keys, over, expected) => {
    expect(shortcutFor(press(keys), { ...CTX, ...over })).toEqual(expected);
  });

  it("leaves a key another handler took", () => {
    expect(shortcutFor({ ...press("Ctrl+s"), defaultPrevented: true }, CTX)).toBeNull();
  });

  it("steps the interface scale along its list and holds at the ends", () => {
    expect([0.8, 0.9, 1, 1.1, 1.25, 1.5].map((s) => stepScale(s, 1))).toEqual([0.9, 1, 1.1, 1.25, 1.5, 1.5]);
    expect(stepScale(7, -1)).toBe(0.9);
  });

  it.each([
    ["ArrowLeft", 0, 3, 2],
    ["ArrowRight", 2, 3, 0],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["ArrowDown", 0, 3, null],
    ["ArrowRight", 0, 0, null],
  ])("%s from tab %s of %s goes to %s", (key, index, count, target) => expect(tabKeyTarget(key, index, count)).toBe(target));
});

describe("menu commands", () => {
  it.each([
    ["save without a key press", "save", null, 1000, "s"],
    ["save 200 ms after Mod+S", "save", { key: "s", at: 800 }, 1000, null],
    ["save 500 ms after Mod+S", "save", { key: "s", at: 500 }, 1000, "s"],
    ["settings after Mod+S", "settings", { key: "s", at: 900 }, 1000, ","],
    ["an unknown item", "quit", null, 1000, null],
  ])("%s", (_name, id, last, now, key) => expect(menuKeyToReplay(id, last, now)).toBe(key));
});

describe("panes, drops and the close question", () => {
  it.each([
    ["GET", false, "http"],
    [undefined, false, "http"],
    ["sse", false, "sse"],
    ["GRPC", false, "grpc"],
    ["GRPC", true, "http"],
    ["WEBSOCKET", false, "ws"],
  ])("method %s (comparing %s) uses the %s panes", (method, comparing, kind) => expect(paneKind(method, comparing)).toBe(kind));

  it("imports only collection files under 20 MiB", () => {
    const files = [
      { name: "notes.txt", size: 10 },
      { name: "API.JSON", size: 10 },
      { name: "petstore.yml", size: 20971519 },
      { name: "huge.har", size: 20971520 },
      { name: "login.bru", size: 1 },
      { name: "svc.wsdl", size: 1 },
    ];
    expect(importable(files).map((f) => f.name)).toEqual(["API.JSON", "petstore.yml", "login.bru", "svc.wsdl"]);
    expect(importable([{ name: "notes.txt", size: 10 }])).toEqual([]);
  });

  it("words the close question with the modifier of the platform", () => {
    const tab = (path: string, name: string) => ({
      id: path,
      path,
      spec: { ...blankSpec(), name },
      saved: blankSpec(),
      reqTab: "params",
      resTab: "pretty",
      run: { kind: "idle" as const },
      compare: null,
    });
    expect(closeQuestion([tab("users/get.http", "Get user")], "Ctrl")).toEqual({
      title: "Close Halvero with unsaved changes in Get user?",
      body: "users/get.http: these changes will be lost. Press Ctrl+S in a tab to save it.",
      ok: "Close without saving",
      danger: true,
    });
    expect(closeQuestion([tab("a.http", "A"), tab("b.http", "B")], "⌘")).toMatchObject({
      title: "Close Halvero with 2 unsaved requests?",
      body: "a.http, b.http: these changes will be lost. Press ⌘S in a tab to save it.",
    });
  });

  it.each([
    [100, 180],
    [300.4, 300],
    [900, 420],
  ])("a sidebar dragged to x=%s is %s wide", (x, width) => expect(clampSideWidth(x)).toBe(width));

  it.each([
    [150, 100, 400, 0.2],
    [300, 100, 400, 0.5],
    [490, 100, 400, 0.8],
    [300, 100, 0, 0.5],
  ])("a split handle at %s in [%s, +%s] gives %s", (pointer, start, size, ratio) =>
    expect(splitRatioAt(pointer, start, size)).toBeCloseTo(ratio),
  );
});

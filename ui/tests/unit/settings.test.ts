import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyAppearance, resetAppliedZoom } from "../../src/settings/appearance";
import { loadSettings } from "../../src/settings/persist";
import {
  appliedCodeFamily,
  clampScale,
  codeLineHeight,
  DEFAULT_SETTINGS,
  sendOptions,
  withDefaults,
  wsOptions,
  type Settings,
} from "../../src/settings/settings";
import { getState, initialState, resetState } from "../../src/spine/store";
import { memoryStorage } from "./memory-storage";

const settings = (over: Partial<Settings>): Settings => ({ ...DEFAULT_SETTINGS, ...over });

describe("stored records", () => {
  it.each([
    ["no local copy", {}, { theme: "system", timeoutMs: 30000 }],
    ["unparsable JSON", { "halvero.settings": "{oops" }, { theme: "system" }],
    ["only the legacy theme", { "halvero.theme": '"light"' }, { theme: "light" }],
    ["a record and a legacy theme", { "halvero.settings": '{"theme":"dark"}', "halvero.theme": '"light"' }, { theme: "dark" }],
  ])("start from %s", (_name, items, expected) => {
    vi.stubGlobal("localStorage", memoryStorage(items));
    expect(initialState().settings).toMatchObject(expected);
    vi.unstubAllGlobals();
  });

  it("takes the recent list from the record, else from the legacy key", () => {
    vi.stubGlobal("localStorage", memoryStorage({ "halvero.recent": '["/old", 3]' }));
    expect(initialState().recent).toEqual(["/old"]);
    vi.stubGlobal("localStorage", memoryStorage({ "halvero.recent": '["/old"]', "halvero.settings": '{"recentFolders":["/new"]}' }));
    expect(initialState().recent).toEqual(["/new"]);
    vi.unstubAllGlobals();
  });

  it("drops a stored key the record does not have", () => {
    expect(Object.keys(withDefaults({ ...DEFAULT_SETTINGS, legacyFlag: true }))).toEqual(Object.keys(DEFAULT_SETTINGS));
  });
});

describe("loading the settings file", () => {
  let storage: ReturnType<typeof memoryStorage>;
  beforeEach(() => {
    storage = memoryStorage({ "halvero.settings": JSON.stringify({ theme: "dark", timeoutMs: 5000 }) });
    vi.stubGlobal("localStorage", storage);
    resetState();
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["a record replaces the local copy whole", { theme: "light" }, { theme: "light", timeoutMs: 30000 }],
    ["false keeps the local copy", false, { theme: "dark", timeoutMs: 5000 }],
    ["an empty text keeps the local copy", "", { theme: "dark", timeoutMs: 5000 }],
    ["42 gives all defaults", 42, { theme: "system", timeoutMs: 30000 }],
    ["a list gives all defaults", [1, 2], { theme: "system", timeoutMs: 30000 }],
  ])("%s", async (_name, file, expected) => {
    await loadSettings({ loadSettings: async () => ({ path: "/cfg/settings.json", settings: file }) });
    expect(getState().settings).toMatchObject(expected);
    expect(JSON.parse(storage.items.get("halvero.settings")!)).toMatchObject(expected);
    expect(getState().settingsPath).toBe("/cfg/settings.json");
  });

  it("keeps everything when the load fails", async () => {
    await loadSettings({ loadSettings: () => Promise.reject("no configuration folder") });
    expect(getState()).toMatchObject({ settingsPath: null, theme: "dark", settings: { timeoutMs: 5000 } });
  });
});

describe("options of every send", () => {
  it("builds SendOptions in the native key order with the limits applied", () => {
    const options = sendOptions(settings({ timeoutMs: 50, maxBodyMb: 0, maxUploadMb: 2, userAgent: "  ", caCertPath: " /ca.pem " }));
    expect(Object.keys(options)).toEqual([
      "timeoutMs",
      "followRedirects",
      "maxRedirects",
      "verifyTls",
      "http2",
      "maxBodyBytes",
      "maxUploadBytes",
      "userAgent",
      "proxy",
      "clientCerts",
      "noProxy",
      "caCertPath",
    ]);
    expect(options).toMatchObject({
      timeoutMs: 100,
      maxBodyBytes: 1048576,
      maxUploadBytes: 2097152,
      userAgent: "Halvero/1.0.1",
      caCertPath: "/ca.pem",
    });
    expect(sendOptions(DEFAULT_SETTINGS).caCertPath).toBeNull();
  });

  it.each([
    ["proxy off with an address", { proxyEnabled: false, proxyUrl: "http://p:3128" }, null],
    ["manual", { proxyEnabled: true, proxyUrl: " http://p:3128 " }, "http://p:3128"],
    ["manual without an address", { proxyEnabled: true, proxyUrl: "  " }, null],
    ["system", { proxyEnabled: true, proxyMode: "system" as const }, "system"],
    ["pac", { proxyEnabled: true, proxyMode: "pac" as const, pacUrl: " http://h/p.pac " }, "pac:http://h/p.pac"],
    ["pac of blanks only", { proxyEnabled: true, proxyMode: "pac" as const, pacUrl: "   " }, null],
  ])("proxy: %s", (_name, over, proxy) => {
    expect(sendOptions(settings(over)).proxy).toBe(proxy);
  });

  it("splits the no-proxy list and sends only complete client certificates", () => {
    const options = sendOptions(
      settings({
        noProxy: "a.example,  b.example , ,c.example",
        clientCerts: [
          { host: " api.example ", cert: "/c.pem", key: "/k.pem", pfx: "" },
          { host: "files.example", cert: "", key: "", pfx: "" },
          { host: "", cert: "", key: "", pfx: "/id.p12" },
          { host: "*.corp", cert: "", key: "", pfx: "/id.p12" },
          "garbage" as never,
        ],
      }),
    );
    expect(options.noProxy).toEqual(["a.example", "b.example", "c.example"]);
    expect(options.clientCerts).toEqual([
      { host: "api.example", cert: "/c.pem", key: "/k.pem", pfx: null },
      { host: "*.corp", cert: null, key: null, pfx: "/id.p12" },
    ]);
  });

  it.each([
    [30, 30000],
    [0, 0],
    [-5, 0],
    [2.5, 2500],
  ])("WebSocket ping of %s s is %s ms", (seconds, ms) => {
    expect(wsOptions(settings({ wsPingSeconds: seconds, wsAutoReconnect: true, maxBodyMb: 0 }))).toEqual({
      pingIntervalMs: ms,
      autoReconnect: true,
      maxReconnects: 5,
      maxMessageBytes: 1048576,
    });
  });
});

describe("appearance", () => {
  function fakeRoot() {
    const props = new Map<string, string>();
    return {
      props,
      dataset: {} as Record<string, string>,
      style: {
        setProperty: (k: string, v: string) => void props.set(k, v),
        removeProperty: (k: string) => void props.delete(k),
      },
    };
  }

  it.each([
    [12.5, 20],
    [10, 18],
    [16, 26],
  ])("code size %s has line height %s", (size, lh) => expect(codeLineHeight(size)).toBe(lh));

  it.each([
    [3, 2],
    [0, 1],
    [0.2, 0.5],
    [1.25, 1.25],
    [Number.NaN, 1],
  ])("scale %s zooms to %s", (scale, zoom) => expect(clampScale(scale)).toBe(zoom));

  // Families the system lacks cost a font lookup before the first frame: only a font someone picked is asked for.
  it.each([
    ["Geist Mono", false, "monospace"],
    ["Geist Mono", true, "'Geist Mono Variable', 'Geist Mono', ui-monospace, monospace"],
    ["Menlo", false, "Menlo, ui-monospace, monospace"],
    ["JetBrains Mono", true, "'JetBrains Mono', ui-monospace, monospace"],
  ])("code font %s (chosen %s) is asked for as %s", (codeFont, codeFontChosen, family) => {
    expect(appliedCodeFamily({ codeFont, codeFontChosen })).toBe(family);
  });

  it("puts the system monospace on the page for the default code font, keeping the setting", () => {
    resetAppliedZoom();
    const root = fakeRoot();
    const defaults = withDefaults({});
    applyAppearance(defaults, root as never);
    expect(root.props.get("--monof")).toBe("monospace");
    expect(defaults.codeFont).toBe("Geist Mono");
  });

  it("sets the code tokens and density, and touches the zoom only when it changes", () => {
    resetAppliedZoom();
    const root = fakeRoot();
    applyAppearance(settings({ codeFont: "Menlo", codeSize: 14, density: "comfortable", uiScale: 1 }), root as never);
    expect(Object.fromEntries(root.props)).toEqual({
      "--monof": "Menlo, ui-monospace, monospace",
      "--code-size": "14px",
      "--code-lh": "22px",
    });
    expect(root.dataset.density).toBe("comfortable");
    applyAppearance(settings({ codeFont: "No such font", uiScale: 3 }), root as never);
    expect(root.props.get("--monof")).toBe("'Geist Mono Variable', 'Geist Mono', ui-monospace, monospace");
    expect(root.props.get("zoom")).toBe("2");
    root.props.delete("zoom");
    applyAppearance(settings({ uiScale: 2.5 }), root as never);
    expect(root.props.has("zoom")).toBe(false);
  });
});

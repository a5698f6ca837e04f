import { afterEach, describe, expect, it, vi } from "vitest";
import { appReady, Channel, commandBridge, invokeCommand as invoke, shellWindow } from "../../src/spine/bridge";
import { memoryStorage } from "./memory-storage";
import { KEY, loadShellPage } from "./shell-page";

afterEach(() => vi.unstubAllGlobals());

describe("bridge outside the desktop shell", () => {
  it("rejects commands with a text saying they work in the desktop app", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("open_workspace", { root: "/w" })).rejects.toMatch(/works in the desktop app$/);
    await expect(shellWindow.minimize()).rejects.toMatch(/works in the desktop app$/);
  });

  it("answers the boot's questions from the page itself", async () => {
    vi.stubGlobal("window", {});
    vi.stubGlobal("localStorage", memoryStorage({ "halvero.settings": '{"theme":"light"}' }));
    await expect(commandBridge.loadSettings()).resolves.toEqual({ path: null, settings: { theme: "light" } });
    await expect(commandBridge.initialFolder()).resolves.toBeNull();
    expect(JSON.stringify({ onEvent: new Channel() })).toMatch(/^\{"onEvent":"__CHANNEL__:\d+"\}$/);
  });
});

describe("bridge inside the desktop shell", () => {
  function shellPage() {
    const page = loadShellPage();
    vi.stubGlobal("window", page.window);
    const sent = () => page.posted.map((p) => JSON.parse(p.text));
    return { ...page, sent };
  }

  it("sends each typed call as its command with camelCase arguments", async () => {
    const { posted, sent } = shellPage();
    const ready = appReady(412);
    shellWindow.toggleMaximize();
    const opened = commandBridge.openWorkspace("/home/me/api");
    expect(sent()).toEqual([
      { key: KEY, cmd: "app_ready", args: { uiMs: 412 } },
      { key: KEY, cmd: "plugin:window|toggle_maximize", args: {} },
      { key: KEY, cmd: "open_workspace", args: { root: "/home/me/api" } },
    ]);
    posted[0].reply('{"ok":980}');
    posted[2].reply('{"err":"`open_workspace` is not available in this build yet"}');
    await expect(ready).resolves.toBe(980);
    await expect(opened).rejects.toBe("`open_workspace` is not available in this build yet");
  });

  it("routes a channel's messages to its typed handler before the call's answer", async () => {
    const { window, posted, sent } = shellPage();
    const seen: string[] = [];
    const channel = new Channel<{ phase: string }>((m) => seen.push(m.phase));
    const call = invoke<string>("send_request", { id: "a", onProgress: channel }).then((v) => seen.push(v));
    expect(sent()[0].args.onProgress).toBe(`__CHANNEL__:${channel.id}`);
    posted[0].reply(JSON.stringify({ ok: "answer", events: { [channel.id]: 2 } }));
    window.__HALVERO__.__deliver(channel.id, 1, '{"phase":"tls"}');
    window.__HALVERO__.__deliver(channel.id, 0, '{"phase":"dns"}');
    await call;
    expect(seen).toEqual(["dns", "tls", "answer"]);
  });
});

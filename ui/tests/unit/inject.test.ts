import { readFileSync } from "node:fs";
import vm from "node:vm";
import { describe, expect, it } from "vitest";
import { KEY, loadShellPage, settle } from "./shell-page";

describe("injected bridge script", () => {
  it("exposes one frozen, fixed global and nothing else", () => {
    const page = vm.createContext({ webkit: { messageHandlers: { halvero: { postMessage: () => null } } } });
    vm.runInContext("var window = globalThis;", page);
    const before = new Set(vm.runInContext("Object.getOwnPropertyNames(globalThis)", page) as string[]);
    const source = readFileSync(new URL("../../bridge-inject/inject.js", import.meta.url), "utf8");
    vm.runInContext(source, page);
    const after = vm.runInContext("Object.getOwnPropertyNames(globalThis)", page) as string[];
    expect(after.filter((name) => !before.has(name))).toEqual(["__HALVERO__"]);

    const descriptor = vm.runInContext("Object.getOwnPropertyDescriptor(window, '__HALVERO__')", page);
    expect(descriptor).toMatchObject({ writable: false, configurable: false });
    expect(vm.runInContext("Object.isFrozen(window.__HALVERO__)", page)).toBe(true);
    expect(Object.keys(descriptor.value).sort()).toEqual(["Channel", "__deliver", "invoke"]);
    for (const change of ["window.__HALVERO__ = {}", "window.__HALVERO__.invoke = null", "window.__HALVERO__.Channel.prototype.toJSON = null"])
      expect(() => vm.runInContext(`'use strict'; ${change};`, page)).toThrow(/read only/);
  });

  it("posts key, command and arguments with channels in their argument form", async () => {
    const { window, posted } = loadShellPage();
    const shell = window.__HALVERO__;
    const progress = new shell.Channel();
    const done = shell.invoke("send_request", { id: "t1", onProgress: progress });
    shell.invoke("initial_folder");
    expect(posted.map((p) => JSON.parse(p.text))).toEqual([
      { key: KEY, cmd: "send_request", args: { id: "t1", onProgress: `__CHANNEL__:${progress.id}` } },
      { key: KEY, cmd: "initial_folder", args: {} },
    ]);
    posted[0].reply(JSON.stringify({ ok: { status: 200 }, events: {} }));
    await expect(done).resolves.toEqual({ status: 200 });
  });

  it("rejects with the parsed error value, a refused post, or a reply it cannot read", async () => {
    const { window, posted } = loadShellPage();
    const calls = [0, 1, 2, 3].map(() => window.__HALVERO__.invoke("open_workspace", { root: "/w" }));
    posted[0].reply(JSON.stringify({ err: "`open_workspace` is not available in this build yet" }));
    posted[1].reply(JSON.stringify({ err: { phase: "invalid", code: "EAPP" } }));
    posted[2].fail(new Error("Command plugin:window|set_title not allowed by ACL"));
    posted[3].reply("{not json");
    const outcomes = await Promise.allSettled(calls);
    expect(outcomes.map((o) => (o.status === "rejected" ? o.reason : o))).toEqual([
      "`open_workspace` is not available in this build yet",
      { phase: "invalid", code: "EAPP" },
      "Command plugin:window|set_title not allowed by ACL",
      "malformed reply from the desktop shell",
    ]);
  });

  it("fetches a shelved reply once and settles with it, or rejects when it cannot be fetched", async () => {
    const fetched: string[] = [];
    const served: Record<string, { ok: boolean; status: number; text: () => Promise<string> }> = {
      "halvero://localhost/__reply/a": { ok: true, status: 200, text: async () => JSON.stringify({ ok: "big", events: {} }) },
      "halvero://localhost/__reply/b": { ok: true, status: 200, text: async () => JSON.stringify({ err: "no", events: {} }) },
      "halvero://localhost/__reply/c": { ok: false, status: 404, text: async () => "not found" },
      // A fetched reply is never fetched again, whatever it says.
      "halvero://localhost/__reply/d": { ok: true, status: 200, text: async () => JSON.stringify({ shelved: "halvero://localhost/__reply/a" }) },
    };
    const { window, posted } = loadShellPage(async (url) => {
      fetched.push(url);
      return served[url];
    });
    const calls = ["a", "b", "c", "d"].map(() => window.__HALVERO__.invoke("__test_blob", {}));
    ["a", "b", "c", "d"].forEach((id, i) => posted[i].reply(JSON.stringify({ shelved: `halvero://localhost/__reply/${id}` })));
    const outcomes = await Promise.allSettled(calls);
    expect(outcomes.map((o) => (o.status === "rejected" ? ["rejected", o.reason] : ["resolved", o.value]))).toEqual([
      ["resolved", "big"],
      ["rejected", "no"],
      ["rejected", "the desktop shell's reply could not be fetched"],
      ["resolved", null],
    ]);
    expect(fetched).toEqual(["a", "b", "c", "d"].map((id) => `halvero://localhost/__reply/${id}`));
  });

  it("hands channel messages over in index order and settles only after the counted ones", async () => {
    const { window, posted } = loadShellPage();
    const shell = window.__HALVERO__;
    const log: string[] = [];
    const channel = new shell.Channel((m: { n: number }) => log.push(`message ${m.n}`));
    const call = shell.invoke("send_request", { onProgress: channel }).then((v: string) => log.push(`answer ${v}`));

    // The reply overtakes the messages, which themselves arrive out of order and once twice.
    posted[0].reply(JSON.stringify({ ok: "done", events: { [channel.id]: 3 } }));
    shell.__deliver(channel.id, 2, '{"n":2}');
    shell.__deliver(channel.id, 0, '{"n":0}');
    await settle();
    expect(log).toEqual(["message 0"]);
    shell.__deliver(channel.id, 0, '{"n":0}');
    shell.__deliver(String(channel.id), 1, '{"n":1}');
    await call;
    expect(log).toEqual(["message 0", "message 1", "message 2", "answer done"]);
  });

  it("settles at once when the messages came before the reply, and keeps a channel alive after it", async () => {
    const { window, posted } = loadShellPage();
    const shell = window.__HALVERO__;
    const seen: unknown[] = [];
    const channel = new shell.Channel((m: unknown) => seen.push(m));
    const call = shell.invoke("ws_connect", { onEvent: channel });
    shell.__deliver(channel.id, 0, '"open"');
    shell.__deliver(channel.id, 1, '"hello"');
    posted[0].reply(JSON.stringify({ ok: null, events: { [channel.id]: 2 } }));
    await expect(call).resolves.toBeNull();
    shell.__deliver(channel.id, 2, '"later"');
    expect(seen).toEqual(["open", "hello", "later"]);
  });

  it("never lets the page's own code see the key", async () => {
    const { window, posted, run } = loadShellPage();
    run(`
      var seen = [];
      var original = JSON.stringify;
      JSON.stringify = function (v) { seen.push(original(v)); return original.apply(JSON, arguments); };
      Object.defineProperty(Object.prototype, "toJSON", {
        configurable: true,
        value: function () { seen.push(Object.values(this).join(",")); return this; },
      });
      Function.prototype.call = function () { seen.push("call"); };
    `);
    window.__HALVERO__.invoke("js_error", { message: "x" });
    expect(posted).toHaveLength(1);
    expect(posted[0].text).toContain(KEY);
    expect(run("seen.join('|')")).not.toContain(KEY);
  });
});

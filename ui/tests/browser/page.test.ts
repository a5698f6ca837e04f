// Builds the interface, serves it with the desktop shell's content security policy and opens it in
// chromium: once as the desktop page (with the injected bridge over a fake native side), once as a plain
// browser page.
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UI, buildPage, launchChromium, recordProblems, serveBuild, shellPolicy, waitUntil, type Served } from "./shell-page";

const KEY = "0123456789abcdef0123456789abcdef";

let outDir = "";
let served: Served;
let browser: Browser;

beforeAll(async () => {
  outDir = await buildPage(UI);
  const csp = shellPolicy(outDir);
  served = await serveBuild(outDir, (path) => ({ path, policy: csp }));
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

interface Call {
  key: string;
  cmd: string;
  args: Record<string, unknown>;
}

const ANSWERS: Record<string, object> = {
  load_settings: { ok: { path: "/cfg/settings.json", settings: { theme: "dark", recentFolders: ["/home/me/payments-api"] } } },
  initial_folder: { ok: null },
  open_workspace: { err: "`open_workspace` is not available in this build yet" },
  app_ready: { ok: 900 },
  js_error: { ok: null },
  "plugin:window|is_maximized": { ok: true },
  "plugin:window|is_fullscreen": { ok: false },
  "plugin:window|minimize": { ok: null },
  "plugin:window|destroy": { ok: null },
  "plugin:event|listen": { ok: 7 },
  "plugin:event|unlisten": { ok: null },
  "plugin:webview|set_webview_zoom": { ok: null },
  save_settings: { ok: null },
};

// With `clock`, the page's timers run on a clock that starts at CLOCK_START and that the test can stop
// (page.clock); it runs on until then.
const CLOCK_START = Date.UTC(2026, 0, 5, 9, 0, 0);

async function openPage(desktop: boolean, { clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: "light" });
  if (clock) await context.clock.install({ time: CLOCK_START });
  const calls: Call[] = [];
  const problems: string[] = [];
  if (desktop) {
    await context.exposeFunction("__fakeNative", (text: string) => {
      const call = JSON.parse(text) as Call;
      calls.push(call);
      return JSON.stringify(ANSWERS[call.cmd] ?? { err: `unknown command ${call.cmd}` });
    });
    await context.addInitScript(() => {
      const native = (window as unknown as { __fakeNative: (t: string) => Promise<string> }).__fakeNative;
      Object.assign(window, { webkit: { messageHandlers: { halvero: { postMessage: (t: string) => native(t) } } } });
    });
    const inject = readFileSync(join(UI, "bridge-inject/inject.js"), "utf8").replace("__HALVERO_KEY__", KEY);
    await context.addInitScript({ content: inject });
  }
  const page = await context.newPage();
  const requested: string[] = [];
  page.on("request", (r) => requested.push(new URL(r.url()).pathname));
  recordProblems(page, problems);
  await page.goto(`${served.origin}/index.html`);
  await page.getByRole("heading", { name: "Welcome to Halvero" }).waitFor();
  return { page, calls, problems, requested, waitForCall: (cmd: string) => waitForCall(calls, cmd) };
}

function waitForCall(calls: Call[], cmd: string): Promise<Call> {
  return waitUntil(`the page to call ${cmd}`, () => calls.find((c) => c.cmd === cmd));
}

async function background(page: Page): Promise<string> {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

describe("the built page", () => {
  it("is the plain page the shell serves", () => {
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)/);
    expect(html).not.toMatch(/<style|style=/);
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
    expect(readdirSync(join(outDir, "assets")).filter((f) => f.endsWith(".map"))).toEqual([]);
  });

  it("boots in the desktop shell: settings, first folder, ready, window controls, error reports", async () => {
    const { page, calls, problems, waitForCall } = await openPage(true);
    await waitForCall("open_workspace");
    const ready = await waitForCall("app_ready");
    expect(Number.isInteger(ready.args.uiMs) && (ready.args.uiMs as number) > 0).toBe(true);
    expect(calls.every((c) => c.key === KEY)).toBe(true);
    // The start screen checks its recent folders on disk while the first folder opens.
    const boot = calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:") && c !== "app_ready" && c !== "paths_exist");
    expect(boot).toEqual(["load_settings", "initial_folder", "open_workspace"]);
    expect(calls.find((c) => c.cmd === "open_workspace")?.args).toEqual({ root: "/home/me/payments-api" });

    // The settings file said dark although the system prefers light.
    expect(await page.evaluate(() => document.documentElement.className)).toBe("t-dark");
    expect(await background(page)).toBe("rgb(11, 12, 14)");
    await expect(page.getByRole("alert").textContent()).resolves.toBe("`open_workspace` is not available in this build yet");
    await page.getByRole("button", { name: /payments-api/ }).waitFor();
    await page.getByRole("button", { name: "Restore" }).waitFor();
    expect(await page.locator("header[data-halvero-drag-region] .brand[data-halvero-drag-region]").count()).toBe(1);

    if (process.env.HALVERO_SCREENSHOT) await page.screenshot({ path: process.env.HALVERO_SCREENSHOT });

    await page.getByRole("button", { name: "Minimize" }).click();
    await waitForCall("plugin:window|minimize");

    expect(problems).toEqual([]);
    await page.evaluate(() => {
      void Promise.reject(new Error("late failure"));
      setTimeout(() => {
        throw new Error("thrown later");
      });
    });
    const reports = await waitUntil("two js_error calls", () => {
      const sent = calls.filter((c) => c.cmd === "js_error").map((c) => c.args.message as string);
      return sent.length >= 2 ? sent : undefined;
    });
    expect(reports).toHaveLength(2);
    expect(reports.find((r) => r.startsWith("unhandled rejection: Error: late failure\n"))).toBeDefined();
    expect(reports.find((r) => /^Uncaught Error: thrown later at .*:\d+:\d+$/.test(r))).toBeDefined();
  });

  it("runs as the browser demo in a plain browser", async () => {
    const { page, problems } = await openPage(false);
    expect(await page.evaluate(() => document.documentElement.className)).toBe("t-light");
    expect(await page.getByRole("button", { name: "Minimize" }).count()).toBe(0);
    await page.getByRole("button", { name: /Open a folder/ }).click();
    await page.getByRole("heading", { name: "payments-api" }).waitFor();

    // The policy is really in force: an inline script is refused, so the page above ran under it.
    const refused = await page.evaluate(
      () =>
        new Promise<string>((resolve) => {
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true });
          const s = document.createElement("script");
          s.textContent = "window.inlineRan = true";
          document.body.append(s);
        }),
    );
    expect(refused).toBe("script-src-elem");
    expect(problems.filter((p) => !p.includes("Content Security Policy"))).toEqual([]);
  });

  it("loads the settings view on first use and leaves it with Escape", async () => {
    const { page, requested, problems } = await openPage(false);
    expect(requested.filter((p) => p.includes("SettingsView"))).toEqual([]);
    await page.keyboard.press("Control+,");
    await page.getByRole("navigation", { name: "Settings" }).waitFor();
    expect(requested.filter((p) => /\/assets\/SettingsView-[\w-]{8}\.js$/.test(p))).toHaveLength(1);
    await page.getByRole("button", { name: "Proxy & certificates" }).click();
    await page.getByRole("heading", { name: "Proxy & certificates" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Welcome to Halvero" }).waitFor();
    expect(problems).toEqual([]);
  });

  it("refuses a dropped file it cannot import", async () => {
    const { page } = await openPage(false);
    await page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(["just notes"], "notes.txt", { type: "text/plain" }));
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true }));
    });
    await expect(page.locator(".toast").textContent()).resolves.toContain(
      "Drop a collection to import it: Postman, Insomnia, Bruno (.bru), OpenAPI, HAR or WSDL",
    );
    await page.getByRole("button", { name: "Dismiss" }).click();
    await page.locator(".toast").waitFor({ state: "detached" });
  });

  it("writes a settings change made just before the window closes", async () => {
    const { page, calls, problems, waitForCall } = await openPage(true, { clock: true });
    await waitForCall("app_ready");
    // The page's clock stops here (an hour on, past whatever time the page has had since it loaded), so the
    // save's 300 ms never pass by themselves, however slow the machine: only the close request can write
    // the change.
    await page.clock.pauseAt(CLOCK_START + 3_600_000);
    await page.keyboard.press("Control+=");
    const zoom = await waitForCall("plugin:webview|set_webview_zoom");
    expect(zoom.args).toEqual({ value: 1.1 });
    // With a save pending the page holds close requests.
    const closeListen = await waitUntil("the page to listen for close-requested", () =>
      calls.find((c) => c.cmd === "plugin:event|listen" && c.args.event === "close-requested"),
    );
    expect(calls.filter((c) => c.cmd === "save_settings")).toEqual([]);
    const channel = Number(String(closeListen.args.handler).split(":")[1]);
    await page.evaluate(
      (id) => (window as any).__HALVERO__.__deliver(id, 0, JSON.stringify({ event: "close-requested", id: 7, payload: null })),
      channel,
    );
    await waitForCall("plugin:window|destroy");
    const order = calls.map((c) => c.cmd);
    const saved = calls.filter((c) => c.cmd === "save_settings");
    expect(saved).toHaveLength(1);
    expect(saved[0].args.settings).toMatchObject({ uiScale: 1.1, theme: "dark" });
    expect(order.indexOf("save_settings")).toBeLessThan(order.indexOf("plugin:window|destroy"));
    expect(problems).toEqual([]);
  });
});

// The response viewer in a real browser engine: the whole interface with one request tab, served with the
// desktop shell's content security policy; a finished run is put on the tab and each face is checked and
// screenshotted (build/test/artifacts/response-*.png).
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ResponseData } from "../../src/common/model";
import { RESPONSE_TEXTS as T } from "../../src/response/texts";
import { UI, WAIT_MS, buildPage, launchChromium, recordProblems, serveBuild, shellPolicy, type Served } from "./shell-page";

const FIXTURE = join(UI, "tests/browser/response-page");
const ARTIFACTS = join(UI, "../build/test/artifacts");

let outDir = "";
let served: Served;
let browser: Browser;
let page: Page;
const problems: string[] = [];

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  outDir = await buildPage(FIXTURE);
  const csp = shellPolicy(outDir);
  served = await serveBuild(outDir, (path) => ({ path, policy: csp }));
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: "dark" });
  page = await context.newPage();
  recordProblems(page, problems);
  await page.goto(`${served.origin}/`);
  await page.locator("body[data-ready=true]").waitFor({ state: "attached" });
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

const BODY = JSON.stringify({ items: [{ id: 1, name: "Ada", tags: ["admin", "ops"] }, { id: 2, name: "Lin", tags: [] }], total: 2, next: null });

function response(over: Partial<ResponseData> = {}): ResponseData {
  const body = over.bodyText ?? BODY;
  return {
    status: 200,
    statusText: "OK",
    httpVersion: "HTTP/1.1",
    headers: [
      { name: "Content-Type", value: "application/json" },
      { name: "Content-Length", value: String(body.length) },
      { name: "Set-Cookie", value: "sid=abc123; Path=/app; Secure; HttpOnly; SameSite=Lax" },
    ],
    bodyText: body,
    bodyBase64: null,
    sizeBytes: body.length,
    decodedBytes: body.length,
    truncated: false,
    contentType: "application/json",
    timing: { dnsUs: null, connectUs: 310, tlsUs: null, sendUs: 40, ttfbUs: 1650, downloadUs: 120, totalUs: 2200 },
    remoteAddr: "127.0.0.1:8080",
    tlsVersion: null,
    alpn: null,
    finalUrl: "http://127.0.0.1:8080/user",
    redirects: [],
    rawRequest: "GET /user HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: */*",
    rawResponseHead: "HTTP/1.1 200 OK\r\nContent-Type: application/json",
    ...over,
  };
}

async function show(r: ResponseData, script: object = {}, resTab = "pretty"): Promise<void> {
  await page.evaluate(([r, script, resTab]) => window.showRun(r as never, script as never, resTab as string), [r, script, resTab] as const);
}

async function shot(name: string): Promise<void> {
  await page.screenshot({ path: join(ARTIFACTS, `response-${name}.png`) });
}

const codeLines = () => page.locator(".rv-lines .rv-code").allInnerTexts();

describe("response viewer", () => {
  it("shows the status line and the JSON lines, folds and filters", async () => {
    await show(response());
    await expect.poll(() => page.locator(".rv-status .pill").innerText()).toBe("200 OK");
    expect(await page.locator(".rv-status").innerText()).toContain("2 ms");
    const lines = await codeLines();
    expect(lines[0]).toBe("{");
    expect(lines).toContain('"name": "Ada",');
    await shot("pretty");

    // Fold the first item: its lines hide and the summary shows.
    const before = lines.length;
    await page.locator(".rv-line").nth(2).getByRole("button", { name: T.collapse }).click();
    const folded = await codeLines();
    expect(folded.length).toBe(before - 7);
    expect(folded[2]).toBe("{…},3 keys");

    await page.getByRole("button", { name: new RegExp(`^${T.filter}`) }).click();
    await page.getByLabel(T.filterLabel).fill("$.items[*].id");
    await expect.poll(codeLines).toEqual(["[", "1,", "2", "]"]);
    await shot("filter");
    await page.getByLabel(T.filterLabel).fill("$.items[5]");
    await expect.poll(codeLines).toEqual(["[]"]);
    await page.getByLabel(T.filterLabel).press("Escape");
    expect(await page.getByLabel(T.filterLabel).count()).toBe(0);
    expect((await codeLines())[0]).toBe("{");
  });

  it("draws the rows that show first and the rows beyond the view after the first paint", async () => {
    const body = JSON.stringify(Array.from({ length: 400 }, (_, i) => i));
    await show(response({ bodyText: body }), {}, "headers");
    const drawn = await page.evaluate(async ([r, waitMs]) => {
      window.showRun(r as never, {}, "pretty");
      // The view mounts in the commit that follows, before any frame.
      await Promise.resolve();
      const list = document.querySelector(".rv-lines") as HTMLElement;
      const rows = () => list.querySelectorAll(".rv-line").length;
      const lineHeight = (list.querySelector(".rv-line") as HTMLElement).getBoundingClientRect().height;
      const first = rows();
      const fit = Math.ceil(list.clientHeight / lineHeight);
      const until = performance.now() + waitMs;
      while (rows() === first) {
        if (performance.now() > until) throw new Error(`waited ${waitMs / 1000} s for rows beyond the first ${first}`);
        await new Promise((done) => setTimeout(done, 10));
      }
      return { first, fit, later: rows() };
    }, [response({ bodyText: body }), WAIT_MS] as const);
    expect(drawn.first).toBe(drawn.fit);
    expect(drawn.later).toBe(drawn.fit + 20);
  });

  it("shows headers, cookies, timing and the tests of the scripts", async () => {
    await show(response(), {
      post: {
        kind: "post",
        tests: [
          { name: "status is 200", passed: true },
          { name: "body has 3 items", passed: false, error: "expected 2 to equal 3" },
        ],
        logs: [{ level: "log", text: "total 2" }],
        globals: {},
        error: null,
        ms: 4,
      },
    });
    const tabs = page.getByRole("tablist", { name: T.responseTabs });
    expect(await tabs.getByRole("tab").allTextContents()).toEqual(["Pretty", "Raw", "Headers3", "Cookies1", "Timing", "Tests1/2"]);
    expect(await tabs.locator(".rv-badge.bad").innerText()).toBe("1/2");

    await tabs.getByRole("tab", { name: /Headers/ }).click();
    expect(await page.locator(".rv-table tbody tr").count()).toBe(3);
    await shot("headers");
    await tabs.getByRole("tab", { name: /Cookies/ }).click();
    expect(await page.locator(".rv-table tbody tr").first().innerText()).toContain("Secure · HttpOnly · SameSite=Lax");
    await tabs.getByRole("tab", { name: /Timing/ }).click();
    expect(await page.locator(".rv-t-total").innerText()).toContain("New connection · no DNS (IP), no TLS (http)");
    expect(await page.locator(".rv-t-bar").count()).toBe(4);
    await shot("timing");
    await tabs.getByRole("tab", { name: /Tests/ }).click();
    expect(await page.locator(".rv-report .test-fail").innerText()).toContain("expected 2 to equal 3");
    await shot("tests");
    await tabs.getByRole("tab", { name: "Raw" }).click();
    expect((await codeLines())[0]).toContain("HTTP/1.1 200 OK");
  });

  it("shows an image, and a binary body as a line", async () => {
    const png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFElEQVR4nGNgYPj/n4GBgYGJAQoAHvsCAT0iWm0AAAAASUVORK5CYII=";
    await show(response({ bodyText: null, bodyBase64: png, contentType: "image/png", decodedBytes: 75 }));
    await page.locator(".rv-image img").waitFor();
    expect(await page.locator(".rv-image img").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(2);
    await show(response({ bodyText: null, bodyBase64: "UEsDBA==", contentType: "application/zip", decodedBytes: 4 }));
    expect(await page.locator(".rv-note").innerText()).toBe("Binary response, 4 B (application/zip). Use Save to keep it.");
  });

  it("offers Format anyway for a 2 MiB body over the limit and cuts long lines", async () => {
    await page.evaluate(() => window.setSettings({ prettyLimitMb: 1 }));
    await page.evaluate(() => {
      const body = "[" + '"' + "x".repeat(5000) + '",' + "1,".repeat(1_046_000) + "1]";
      const r = (window as unknown as { lastResponse: unknown }).lastResponse;
      void r;
      window.showRun({
        status: 200, statusText: "OK", httpVersion: "HTTP/1.1", headers: [], bodyText: body, bodyBase64: null,
        sizeBytes: body.length, decodedBytes: body.length, truncated: false, contentType: "application/json",
        timing: { dnsUs: null, connectUs: null, tlsUs: null, sendUs: null, ttfbUs: null, downloadUs: null, totalUs: 1 },
        remoteAddr: null, tlsVersion: null, alpn: null, finalUrl: "", redirects: [], rawRequest: "", rawResponseHead: "HTTP/1.1 200 OK",
      });
    });
    await expect.poll(() => page.locator(".rv-banner").innerText()).toContain("Large response (2.0 MB), shown as raw text so it stays fast.");
    // Raw text: the first line holds the 5,000-character string and more, cut every 2,000 characters. A row
    // that long draws only the columns about the view (those in view first, the ones either side after the
    // first paint), in a box as wide as all of its characters.
    await expect.poll(async () => (await codeLines())[0]).toMatch(/^\["x{100}/);
    const [first, second] = await codeLines();
    expect(first).toMatch(/^\["x{100}/);
    expect(first.length).toBeLessThan(2000);
    expect(second).toMatch(/^x{100}/);
    const firstRowChars = await page.evaluate(() => {
      const code = document.querySelector(".rv-lines .rv-line .rv-code") as HTMLElement;
      const probe = document.createElement("span");
      probe.textContent = "0".repeat(100);
      code.appendChild(probe);
      const advance = probe.getBoundingClientRect().width / 100;
      probe.remove();
      return Math.round((code.getBoundingClientRect().width - parseFloat(getComputedStyle(code).paddingRight)) / advance);
    });
    expect(firstRowChars).toBe(2000);
    // Scrolled across, the row draws the columns in view: the characters there are the body's.
    const across = await page.evaluate(async () => {
      const list = document.querySelector(".rv-lines[data-lines]") as HTMLElement;
      list.scrollLeft = list.scrollWidth - list.clientWidth;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const code = list.querySelector(".rv-line .rv-code") as HTMLElement;
      const box = list.getBoundingClientRect();
      const drawn = code.firstElementChild?.getBoundingClientRect();
      // The drawn text reaches from the view's left edge to its right one (less the row's end padding).
      const text = code.firstElementChild as HTMLElement;
      const left = (drawn?.left ?? Infinity) + parseFloat(getComputedStyle(text).paddingLeft);
      const right = box.left + list.clientWidth - parseFloat(getComputedStyle(code).paddingRight);
      return { text: code.textContent ?? "", covers: !!drawn && left <= box.left + 1 && drawn.right >= right - 1 };
    });
    expect(across.text).toMatch(/x{100}$/);
    expect(across.covers).toBe(true);
    await page.evaluate(() => {
      (document.querySelector(".rv-lines[data-lines]") as HTMLElement).scrollLeft = 0;
    });
    await shot("large");
    await page.getByRole("button", { name: T.formatAnyway }).click();
    await expect.poll(async () => (await codeLines())[1]).toMatch(/^ {2}"x{1997}$/);
    await page.evaluate(() => window.setSettings({ prettyLimitMb: 10 }));
  });

  it("gives a re-formatted big body's parts up as soon as another answer takes its place", async () => {
    const big = JSON.stringify(Array.from({ length: 40_000 }, (_, id) => ({ id, name: "caf\u00e9 \u20ac" })));
    const pretty = JSON.stringify(JSON.parse(big), null, 2);
    await show(response({ bodyText: big }));
    const drawnLines = () => page.evaluate(() => Number(document.querySelector(".rv-lines[data-lines]")?.getAttribute("data-lines")));
    await expect.poll(drawnLines, { message: "the formatted body's lines in the viewer" }).toBe(pretty.split("\n").length);
    const given = await page.evaluate(async ([small, waitMs]) => {
      const proto = ArrayBuffer.prototype as unknown as { transfer(this: ArrayBuffer, length?: number): ArrayBuffer };
      const original = proto.transfer;
      const sizes: [number, number | undefined][] = [];
      proto.transfer = function (this: ArrayBuffer, length?: number) {
        sizes.push([this.byteLength, length]);
        return original.call(this, length);
      };
      try {
        window.showRun(small as never);
        const until = performance.now() + waitMs;
        while (document.querySelector(".rv-lines[data-lines]")) {
          if (performance.now() > until) throw new Error(`waited ${waitMs / 1000} s for the big body's lines to leave the viewer`);
          await new Promise((r) => setTimeout(r, 10));
        }
      } finally {
        proto.transfer = original;
      }
      return sizes;
    }, [response(), WAIT_MS] as const);
    // One part of two bytes a unit (the text has a character past Latin-1), given up whole.
    expect(given).toEqual([[pretty.length * 2, 0]]);
  });

  // Its speed (the aims: scrollable within 2 s, no page task over 100 ms) is measured in the real window by
  // bench/response_bench.py; here only what it draws is checked, with time enough for a busy machine.
  it("formats a 50 MiB JSON body off the page's thread and draws it as a scrollable list", async () => {
    const item = { id: 123456, name: "a name of some length", tags: ["one", "two"], ok: true };
    const figures = await page.evaluate(async ([waitMs, value]) => {
      const item = JSON.stringify(value);
      const count = Math.ceil((50 * 1_048_576) / (item.length + 1));
      const body = "[" + Array(count).fill(item).join(",") + "]";
      const old = Number(document.querySelector(".rv-lines[data-lines]")?.getAttribute("data-lines") ?? 0);
      window.showRun({
        status: 200, statusText: "OK", httpVersion: "HTTP/1.1", headers: [], bodyText: body, bodyBase64: null,
        sizeBytes: body.length, decodedBytes: body.length, truncated: false, contentType: "application/json",
        timing: { dnsUs: null, connectUs: null, tlsUs: null, sendUs: null, ttfbUs: null, downloadUs: null, totalUs: 1 },
        remoteAddr: null, tlsVersion: null, alpn: null, finalUrl: "", redirects: [], rawRequest: "", rawResponseHead: "HTTP/1.1 200 OK",
      }, {}, "pretty");
      // Ready: the formatted lines are drawn.
      const until = performance.now() + waitMs;
      while (!document.querySelector(".rv-lines[data-lines] .rv-code")?.textContent?.startsWith("[")
        || Number(document.querySelector(".rv-lines[data-lines]")?.getAttribute("data-lines")) === old) {
        if (performance.now() > until) throw new Error(`waited ${waitMs / 1000} s for the 50 MiB body's formatted lines`);
        await new Promise((r) => setTimeout(r, 10));
      }
      const list = document.querySelector(".rv-lines[data-lines]") as HTMLElement;
      list.scrollTop = list.scrollHeight / 2;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const middle = list.querySelector(".rv-code")?.textContent ?? "";
      return { items: count, middle, lines: Number(list.dataset.lines) };
    }, [4 * WAIT_MS, item] as const);
    await shot("big");
    // Each item takes 9 lines once formatted, plus the array's brackets; the middle row is one of them.
    expect(figures.lines).toBe(figures.items * 9 + 2);
    const itemLines = JSON.stringify([item, item], null, 2).split("\n").slice(1, 10);
    expect(itemLines).toHaveLength(9);
    expect(itemLines).toContain(figures.middle);
  }, 240_000);

  it("reports no page errors", () => {
    expect(problems).toEqual([]);
  });
});

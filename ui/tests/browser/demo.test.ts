// The browser demo in chromium: the sample workspace, the History tab over seeded sends and stored runs,
// and comparing two of them.
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UI, buildPage, launchChromium, recordProblems, serveBuild, shellPolicy, type Served } from "./shell-page";

const ARTIFACTS = join(UI, "../build/test/artifacts");
const ROOT = "~/work/payments-api";

let outDir = "";
let served: Served;
let browser: Browser;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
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

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 17, 15, 0, 0);
const spec = { name: "List charges", method: "GET", url: "{{baseUrl}}/v1/charges?limit=2", headers: [], body: null };
const HISTORY = [
  { id: "h3", at: NOW, spec, path: "payments/list-charges.http", env: "staging", status: 200, error: null, totalUs: 150_000, stored: true },
  { id: "h2", at: NOW - 60_000, spec, path: "payments/list-charges.http", env: "staging", status: 200, error: null, totalUs: 200_000, stored: true },
  { id: "h1", at: NOW - DAY, spec: { ...spec, name: "Profile", url: "{{baseUrl}}/v1/me" }, path: "auth/profile.http", env: "staging", status: null, error: "ECONNREFUSED", totalUs: 3000, stored: false },
];

function body(amounts: number[], extra: Record<string, unknown>): string {
  return JSON.stringify({ object: "list", ...extra, data: amounts.map((amount, i) => ({ id: `ch_${i}`, amount, currency: "eur" })) }, null, 2);
}

function run(id: string, at: number, bodyText: string, headers: Array<{ name: string; value: string }>, totalUs: number) {
  return { id, root: ROOT, path: "payments/list-charges.http", at, request: { ...spec, url: "https://api.test/v1/charges?limit=2" }, status: 200, statusText: "OK", headers, contentType: "application/json", sizeBytes: bodyText.length, totalUs, bodyText, bodyNote: null };
}

const RUNS = [
  run("h2", NOW - 60_000, body([2500, 990], { requestId: "r1", hasMore: true }), [{ name: "content-type", value: "application/json" }, { name: "x-request-id", value: "a" }, { name: "etag", value: "1" }], 200_000),
  run("h3", NOW, body([2500, 1200], { hasMore: true, requestId: "r2" }), [{ name: "content-type", value: "application/json" }, { name: "x-request-id", value: "b" }, { name: "etag", value: "1" }, { name: "age", value: "3" }], 150_000),
];

async function openDemo(): Promise<{ page: Page; problems: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: "dark" });
  const page = await context.newPage();
  const problems: string[] = [];
  recordProblems(page, problems);
  await page.goto(`${served.origin}/index.html`);
  await page.getByRole("heading", { name: "Welcome to Halvero" }).waitFor();
  await page.evaluate(
    async ({ root, history, runs }) => {
      localStorage.setItem(`halvero.history:${root}`, JSON.stringify(history));
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open("halvero", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("runs", { keyPath: "id" }).createIndex("root", "root");
        open.onsuccess = () => {
          const tx = open.result.transaction("runs", "readwrite");
          for (const r of runs) tx.objectStore("runs").put(r);
          tx.oncomplete = () => (open.result.close(), resolve());
          tx.onerror = () => reject(tx.error);
        };
        open.onerror = () => reject(open.error);
      });
    },
    { root: ROOT, history: HISTORY, runs: RUNS },
  );
  await page.getByRole("button", { name: /Open a folder/ }).click();
  await page.getByRole("heading", { name: "payments-api" }).waitFor();
  return { page, problems };
}

describe("the browser demo", () => {
  it("opens the sample workspace and lists its folders", async () => {
    const { page, problems } = await openDemo();
    for (const folder of ["auth", "payments", "graphql", "grpc"]) await page.getByRole("treeitem", { name: folder }).first().waitFor();
    await page.screenshot({ path: join(ARTIFACTS, "demo-workspace.png") });
    expect(problems).toEqual([]);
  });

  it("lists the sends by day, picks two and compares them", async () => {
    const { page, problems } = await openDemo();
    await page.getByRole("tab", { name: "History" }).click();
    const rows = page.locator(".hist-row");
    await rows.first().waitFor();
    await expect(rows.count()).resolves.toBe(3);
    await expect(rows.nth(2).textContent()).resolves.toContain("ERR");
    await expect(page.locator(".hist-day").count()).resolves.toBe(2);

    // The newer run picked first: A is still the older one.
    await rows.nth(0).click({ modifiers: ["Control"] });
    await page.getByText("1 of 2 picked").waitFor();
    await rows.nth(1).click({ modifiers: ["Control"] });
    await page.getByText("2 runs selected").waitFor();
    await page.screenshot({ path: join(ARTIFACTS, "demo-history.png") });
    await page.getByRole("button", { name: "Compare", exact: true }).click();

    const view = page.getByRole("region", { name: "Compare runs" });
    // The position label follows a click or key in a later effect: wait until it reads the text.
    const position = (text: string) => view.locator(".cmp-pos").filter({ hasText: new RegExp(`^${text}$`) }).waitFor();
    await view.getByText("200 ms → 150 ms −50 ms (-25%)").waitFor();
    await view.getByText("$.data[1].amount").waitFor();
    await expect(view.locator(".cmp-h").allTextContents()).resolves.toEqual(["Headers 2 changed", "JSON changes 2", "Body JSON, key order ignored"]);
    await position("2 changes");
    await page.keyboard.press("]");
    await position("1 of 2");
    await page.screenshot({ path: join(ARTIFACTS, "demo-compare-split.png") });

    await view.getByRole("radio", { name: "Unified" }).click();
    await position("2 changes");
    await view.getByRole("textbox").fill("requestId, x-request-id");
    await view.getByText("Headers 1 changed").waitFor();
    await position("1 change");
    await page.screenshot({ path: join(ARTIFACTS, "demo-compare-unified.png") });
    expect(await page.evaluate(() => [localStorage.getItem("halvero.diffMode"), localStorage.getItem("halvero.diffIgnore")])).toEqual([
      "unified",
      "requestId, x-request-id",
    ]);

    await view.getByRole("button", { name: "Close comparison" }).click();
    await view.waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });

  it("compares through the picker from a row's menu, and offers no compare on a failed send", async () => {
    const { page, problems } = await openDemo();
    await page.getByRole("tab", { name: "History" }).click();
    await page.locator(".hist-row").first().waitFor();
    await page.locator(".hist-row").nth(0).click();
    await page.locator(".hist-row").nth(2).click({ button: "right" });
    // The menu is open (it offers Open) before its lack of a compare item means anything.
    await page.getByRole("menuitem", { name: "Open", exact: true }).waitFor();
    await expect(page.getByRole("menuitem", { name: /Compare/ }).count()).resolves.toBe(0);
    await page.keyboard.press("Escape");
    await page.locator(".hist-row").nth(0).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Compare with…" }).click();
    const picker = page.getByRole("dialog", { name: "Compare with" });
    await picker.getByText("Earlier runs of payments/list-charges. The older run is shown as A.").waitFor();
    await expect(picker.getByRole("option").count()).resolves.toBe(1);
    await page.screenshot({ path: join(ARTIFACTS, "demo-compare-picker.png") });
    await page.keyboard.press("Enter");
    await picker.waitFor({ state: "detached" });
    await page.getByRole("region", { name: "Compare runs" }).getByText("JSON changes").waitFor();
    expect(problems).toEqual([]);
  });
});

// Heap nodes of at least `bytes`, after a full collection of the page's heap.
async function bigHeapNodes(page: Page, bytes: number): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  const chunks: string[] = [];
  cdp.on("HeapProfiler.addHeapSnapshotChunk", (e) => chunks.push(e.chunk));
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  await cdp.detach();
  const heap = JSON.parse(chunks.join("")) as { snapshot: { meta: { node_fields: string[] } }; nodes: number[] };
  const fields = heap.snapshot.meta.node_fields;
  const size = fields.indexOf("self_size");
  let found = 0;
  for (let i = size; i < heap.nodes.length; i += fields.length) if (heap.nodes[i] >= bytes) found++;
  return found;
}

describe("a big body's memory", () => {
  // A 6 MB answer and two full heap snapshots: the slowest case here, so it gets more room than the rest.
  it("is let go when its tab closes while another tab stays open", async () => {
    const { page, problems } = await openDemo();
    const send = async (url: string) => {
      await page.getByRole("button", { name: "New request" }).first().click();
      await page.getByLabel("Request URL").last().click();
      await page.keyboard.type(url);
      await page.keyboard.press("Enter");
    };
    const response = page.getByRole("region", { name: "Response" });
    await send("https://api.example.test/small");
    await response.getByText('"ok": true').waitFor();
    // Over the size the run store keeps, so no stored run holds the text either.
    await send("https://api.example.test/big?mb=6");
    await response.getByText('"count": 83886').waitFor();
    await expect(bigHeapNodes(page, 6_000_000)).resolves.toBe(1);

    await page.keyboard.press("Control+w");
    await page.getByRole("button", { name: "Close without saving" }).click();
    await response.getByText('"ok": true').waitFor();
    await expect(bigHeapNodes(page, 6_000_000)).resolves.toBe(0);
    expect(problems).toEqual([]);
    await page.context().close();
  }, 240_000);
});

// The dialogs and toasts in chromium, built like the interface: focus set through refs, labels tied
// by generated ids, controlled fields, key handling and pointer swipes, the parts of the views where a
// React-compatible layer can behave differently from React.
import { rmSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UI, WAIT_MS, buildPage, launchChromium, recordProblems, serveBuild, shellPolicy, type Served } from "./shell-page";

let outDir = "";
let served: Served;
let browser: Browser;
let page: Page;
const problems: string[] = [];

beforeAll(async () => {
  outDir = await buildPage(join(UI, "tests/browser/views-page"));
  const csp = shellPolicy(outDir);
  served = await serveBuild(outDir, (path) => ({ path, policy: csp }));
  browser = await launchChromium();
  page = await browser.newPage();
  recordProblems(page, problems);
  await page.goto(`${served.origin}/`);
  await page.locator("body[data-ready=true]").waitFor({ state: "attached" });
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

// Runs `open` in the page (it gets the notify module) and keeps its answer as window.answer.
async function open(source: string): Promise<void> {
  await page.evaluate((code) => {
    const w = window as unknown as { notify: unknown; answer: unknown };
    w.answer = "pending";
    void (new Function("notify", `return ${code}`)(w.notify) as Promise<unknown>).then((a) => (w.answer = a));
  }, source);
}

async function answer(): Promise<unknown> {
  await page
    .waitForFunction(() => (window as unknown as { answer: unknown }).answer !== "pending", undefined, { timeout: WAIT_MS })
    .catch((e: Error) => {
      throw new Error(`waited for the dialog to answer: ${e.message}`);
    });
  return page.evaluate(() => (window as unknown as { answer: unknown }).answer);
}

function focused(): Promise<string> {
  return page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    return e ? `${e.tagName.toLowerCase()}:${e.getAttribute("aria-label") ?? e.textContent ?? ""}` : "";
  });
}

describe("dialogs and toasts in chromium", () => {
  it("asks for a name: focus and selection, live validation, submit with Enter, focus given back", async () => {
    await page.getByRole("button", { name: "Before" }).focus();
    await open(`notify.ask({ title: "Rename request", label: "Name", value: "old.http", selectTo: 3,
      validate: (v) => (v.includes("/") ? "No slashes" : null), check: { label: "Keep the file", checked: false } })`);
    const dialog = page.getByRole("dialog", { name: "Rename request" });
    await dialog.waitFor();
    const field = dialog.getByLabel("Name");
    expect(await field.evaluate((e: HTMLInputElement) => [e === document.activeElement, e.selectionStart, e.selectionEnd])).toEqual([
      true,
      0,
      3,
    ]);

    await field.fill("a/b");
    await dialog.getByText("No slashes").waitFor();
    expect(await field.getAttribute("aria-invalid")).toBe("true");
    expect(await dialog.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);

    await field.fill("");
    await field.pressSequentially(" new ");
    expect(await dialog.getByText("No slashes").count()).toBe(0);
    expect(await field.inputValue()).toBe(" new ");
    await dialog.getByLabel("Keep the file").check();
    await field.press("Enter");
    expect(await answer()).toEqual({ value: "new", checked: true });
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await focused()).toBe("button:Before");
    expect(problems).toEqual([]);
  });

  it("confirms: OK has the focus, Tab wraps inside, Escape cancels; a swiped toast goes away", async () => {
    await page.getByRole("button", { name: "Before" }).focus();
    await open(`notify.confirm({ title: "Close the window?", ok: "Close" })`);
    const dialog = page.getByRole("dialog", { name: "Close the window?" });
    await dialog.waitFor();
    expect(await focused()).toBe("button:Close");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("button:Cancel");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("button:Close");
    await page.keyboard.press("Escape");
    expect(await answer()).toBe(false);
    expect(await focused()).toBe("button:Before");

    await page.evaluate(() => {
      const { toast } = (window as unknown as { notify: { toast: (text: string, kind?: string) => void } }).notify;
      toast("Could not save", "err");
      toast("Could not save", "err");
    });
    const card = page.locator(".toast");
    await card.waitFor();
    expect(await card.count()).toBe(1);
    const box = (await card.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 3 });
    await page.mouse.move(box.x + 120, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    await card.waitFor({ state: "detached" });
    expect(problems).toEqual([]);
  });
});

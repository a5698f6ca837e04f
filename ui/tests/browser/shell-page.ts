// What the browser tests share: a page built by Vite with the interface's own configuration, served from
// 127.0.0.1 under the desktop shell's content security policy (read from the program's compiled-in
// configuration), and Debian's chromium to open it in.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";

export const UI = new URL("../..", import.meta.url).pathname;

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

/** Builds the page whose index.html is in `root` into a new temporary folder and returns the folder. */
export async function buildPage(root: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "halvero-ui-"));
  await build({
    configFile: join(UI, "vite.config.ts"),
    root,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

/** The policy string as the program compiles it in, with the built scripts' hashes added to default-src. */
export function shellPolicy(dir: string): string {
  const source = readFileSync(join(UI, "../app/config/compiled_config.cpp"), "utf8");
  const literal = /constexpr std::string_view kCsp =\s*((?:"[^"]*"\s*)+);/.exec(source);
  if (!literal) throw new Error("kCsp not found in compiled_config.cpp");
  const csp = [...literal[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("");
  const assets = join(dir, "assets");
  const hashes = readdirSync(assets)
    .filter((f) => f.endsWith(".js"))
    .map((f) => `'sha256-${createHash("sha256").update(readFileSync(join(assets, f))).digest("base64")}'`)
    .sort();
  return csp.replace(/(default-src[^;]*)/, `$1 ${hashes.join(" ")}`);
}

export interface Served {
  origin: string;
  close(): Promise<void>;
}

/**
 * Serves the files of `dir` on 127.0.0.1 at a free port. `route` gives, for a request path, the path of the
 * file to answer with and the policy to send; a path ending in "/" answers with that folder's index.html.
 */
export async function serveBuild(dir: string, route: (path: string) => { path: string; policy: string }): Promise<Served> {
  const server = createServer((req, res) => {
    const { path, policy } = route(new URL(req.url ?? "/", "http://x").pathname);
    // Chromium asks for it on its own; a 404 would show as a console error in the page.
    if (path === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    const file = path.endsWith("/") ? `${path}index.html` : path;
    try {
      const body = readFileSync(join(dir, file));
      res.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": policy,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** How long a test waits for a state of the page, or of what it sent, before it fails naming that state. */
export const WAIT_MS = 30_000;

/**
 * Polls `find` until it gives something other than undefined and returns that. After WAIT_MS it fails
 * with "waited … for <what>".
 */
export async function waitUntil<T>(what: string, find: () => T | undefined | Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const found = await find();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`waited ${WAIT_MS / 1000} s for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** Collects the page's uncaught errors and console errors into `problems`. */
export function recordProblems(page: Page, problems: string[]): void {
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
}

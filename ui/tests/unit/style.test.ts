// The style sheet's colour tokens: every text token readable on every surface of its theme (WCAG AA, 4.5:1).
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("../../src/styles.css", import.meta.url), "utf8");

function tokens(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no ${selector} block`);
  const block = css.slice(start, css.indexOf("}", start));
  return Object.fromEntries([...block.matchAll(/(--[\w-]+):\s*(#[0-9a-fA-F]{6})\s*;/g)].map((m) => [m[1], m[2]]));
}

function luminance(hex: string): number {
  const channel = (i: number) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const TEXT = ["--text", "--muted", "--dim", "--ok", "--info", "--warn", "--err", "--focus", "--c-method", "--c-var", "--c-key", "--c-num", "--c-str"];
const SURFACES = ["--bg", "--panel", "--raised"];
const PAIRS = [
  ["--accent-text", "--accent"],
  ["--danger-text", "--danger-bg"],
];

describe.each([
  ["dark", ".t-dark"],
  ["light", ".t-light"],
])("the %s theme", (_name, selector) => {
  const t = tokens(selector);

  it("has text of at least 4.5:1 on every surface", () => {
    const weak = TEXT.flatMap((text) =>
      SURFACES.filter((surface) => contrast(t[text], t[surface]) < 4.5).map(
        (surface) => `${text} on ${surface}: ${contrast(t[text], t[surface]).toFixed(2)}`,
      ),
    );
    expect(weak).toEqual([]);
  });

  it("has readable text on its filled buttons", () => {
    for (const [text, fill] of PAIRS) expect(contrast(t[text], t[fill]), `${text} on ${fill}`).toBeGreaterThanOrEqual(4.5);
  });
});

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { assertDirective, assertsScript } from "../../src/asserts/script";
import { compactNativeJson, nativeDouble, trimWhiteSpace } from "../../src/asserts/native-json";
import type { Assertion } from "../../src/common/model";

// The native effective request writes these scripts; both sides read this file in their tests.
const golden = JSON.parse(readFileSync(new URL("../../../tests/fixtures/asserts-script.json", import.meta.url), "utf8")) as {
  rows: Assertion[];
  script: string;
}[];

describe("assertsScript", () => {
  it.each(golden.map((c, i) => [i, c] as const))("matches the native script of golden case %i", (_i, c) => {
    expect(assertsScript(c.rows)).toBe(c.script);
  });
});

describe("assertDirective", () => {
  it.each([
    [{ target: " res.status ", op: " eq ", value: " 200 " }, "res.status eq 200"],
    [{ target: "res.body", op: "isNull", value: "" }, "res.body isNull"],
    [{ target: "res.body", op: "isNull" }, "res.body isNull"],
    [{ target: "res.status", op: "eq", value: "200", enabled: false }, "~res.status eq 200"],
    [{ target: "res.status", op: "eq", value: "200", enabled: true }, "res.status eq 200"],
  ])("%j", (assertion, directive) => expect(assertDirective(assertion)).toBe(directive));
});

describe("native JSON rules", () => {
  it("trims the Unicode White_Space set only", () => {
    expect(trimWhiteSpace("\u0085\u00a0\u3000 x \t\u2028")).toBe("x");
    expect(trimWhiteSpace("\ufeffx")).toBe("\ufeffx");
  });

  it("writes doubles as the native writer does", () => {
    expect([1, 1e5, 1.5e-7, 0.0001, 1e-5, -0, 0.1, 1e15, 1e16, 1e21, 5e-324, -2.5].map(nativeDouble)).toEqual([
      "1.0", "100000.0", "1.5e-07", "0.0001", "1e-05", "-0.0", "0.1", "1e+15", "1e+16", "1e+21", "5e-324", "-2.5",
    ]);
  });

  it("rejects what the native reader rejects", () => {
    for (const text of ["", " ", "[1,]", "{'a':1}", "01", "1.", ".5", "+1", "NaN", "[1] [2]", '"\\ud800"', '"\\x"', '"a\tb"', "1e400"]) {
      expect(compactNativeJson(text), text).toBeNull();
    }
  });
});

import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { OPERATORS } from "../../src/asserts/catalogue";
import { assertsScript } from "../../src/asserts/script";
import { operatorLabels, valueHints } from "../../src/asserts/texts";
import { sandboxHelpers } from "./sandbox-library";

// The real helper object, built from the helper library and the sandbox's extensions in an empty realm,
// as the script worker and the command-line tool build it.
const halvero = sandboxHelpers();
const check = halvero.check as (actual: unknown, op: string, expected?: unknown) => string | null;
const validateSchema = halvero.validateSchema as (value: unknown, schema: unknown) => string[];

const shown = (value: unknown) => JSON.stringify(value) ?? String(value);
const failed = (actual: unknown, op: string, expected?: unknown) =>
  `expected ${shown(actual)} ${op}${expected === undefined ? "" : ` ${shown(expected)}`}`;

function thrown(fn: () => unknown): Error {
  try {
    fn();
  } catch (error) {
    return error as Error;
  }
  throw new Error("nothing was thrown");
}

// [op, actual, expected] that hold, then ones that fail.
const holding: [string, unknown, unknown][] = [
  ["eq", 200, 200], ["eq", 200, "200"], ["eq", { a: [1, { b: 2 }], c: 3 }, { c: 3, a: [1, { b: 2 }] }], ["eq", NaN, NaN], ["eq", null, "null"], ["eq", true, "true"],
  ["neq", 200, 201], ["neq", [1], [1, 2]],
  ["gt", "10", 9], ["gte", 10, "10"], ["lt", 1, 2], ["lte", 2, 2],
  ["in", "b", ["a", "b"]], ["in", { x: 1 }, [{ x: 1 }]],
  ["notIn", "c", ["a", "b"]],
  ["contains", "application/json", "json"], ["contains", [1, { a: 2 }], { a: 2 }], ["contains", "v12", 12],
  ["notContains", "text/html", "json"], ["notContains", [1, 2], 3],
  ["startsWith", "Bearer abc", "Bearer"], ["endsWith", "file.json", ".json"],
  ["matches", "order-123", "^order-\\d+$"], ["matches", 42, "4"], ["notMatches", "abc", "\\d"],
  ["between", 5, [1, 10]], ["between", "10", [1, 10]],
  ["length", [1, 2, 3], 3], ["length", "abcd", "4"],
  ["matchesSchema", { id: 1 }, { type: "object", required: ["id"] }], ["matchesSchema", "🎉🎉", { maxLength: 2 }],
  ["isEmpty", undefined, undefined], ["isEmpty", null, undefined], ["isEmpty", "", undefined], ["isEmpty", {}, undefined], ["isEmpty", [], undefined],
  ["isNotEmpty", " ", undefined], ["isNotEmpty", [0], undefined], ["isNotEmpty", 0, undefined],
  ["isNull", null, undefined],
  ["isDefined", null, undefined], ["isUndefined", undefined, undefined],
  ["isTruthy", "0", undefined], ["isFalsy", 0, undefined], ["isFalsy", "", undefined],
  ["isNumber", 1.5, undefined], ["isString", "", undefined], ["isBoolean", false, undefined],
  ["isArray", [], undefined], ["isJson", {}, undefined], ["isJson", [], undefined],
];

const failing: [string, unknown, unknown][] = [
  ["eq", 200, 201], ["eq", { a: 1 }, { a: 2 }], ["eq", { a: 1 }, { b: 1 }], ["eq", [1, 2], [2, 1]], ["eq", [1, 2], "1,2"], ["eq", { x: undefined }, { y: undefined }],
  ["neq", 200, "200"], ["neq", null, "null"],
  ["gt", 9, 9], ["gte", 8, 9], ["lt", 2, 2], ["lte", "3", 2],
  ["in", "c", ["a", "b"]], ["in", "a", "abc"],
  ["notIn", "a", ["a"]], ["notIn", "x", "not a list"],
  ["contains", "text/html", "json"], ["contains", [1, 2], "1"], ["contains", 123, 2],
  ["notContains", "json!", "json"],
  ["startsWith", "abc", "b"], ["startsWith", 123, 1], ["endsWith", "abc", "b"],
  ["matches", "abc", "^b"], ["notMatches", "abc", "b"],
  ["between", 11, [1, 10]], ["between", 5, 10],
  ["length", [1, 2], 3], ["length", null, 0], ["length", 5, 1],
  ["isEmpty", 0, undefined], ["isEmpty", [null], undefined], ["isNotEmpty", "", undefined],
  ["isNull", undefined, undefined], ["isDefined", undefined, undefined], ["isUndefined", null, undefined],
  ["isTruthy", 0, undefined], ["isFalsy", "x", undefined],
  ["isNumber", "1", undefined], ["isString", 1, undefined], ["isBoolean", "true", undefined],
  ["isArray", {}, undefined], ["isJson", null, undefined], ["isJson", "{}", undefined],
];

describe("check", () => {
  it("covers every operator of the catalogue in both directions", () => {
    const ops = OPERATORS.map((o) => o.op).filter((op) => op !== "matchesSchema");
    expect(OPERATORS).toHaveLength(29);
    expect(new Set(holding.map(([op]) => op))).toEqual(new Set([...ops, "matchesSchema"]));
    expect(new Set(failing.map(([op]) => op))).toEqual(new Set(ops));
  });

  it.each(holding)("%s holds for %j and %j", (op, actual, expected) => {
    expect(check(actual, op, expected)).toBeNull();
  });

  it.each(failing)("%s fails for %j and %j", (op, actual, expected) => {
    expect(check(actual, op, expected)).toBe(failed(actual, op, expected));
  });

  it("words failures as the tests show them", () => {
    expect(check([1, 2], "length", 3)).toBe("expected [1,2] length 3");
    expect(check(undefined, "isNull")).toBe("expected undefined isNull");
    expect(check(1n, "eq", 2)).toBe("expected 1 eq 2");
    expect(check(1, "sameAs", 1)).toBe("unknown operator sameAs");
    const bad = thrown(() => check("a", "matches", "("));
    expect([bad.name, bad.message]).toEqual(["SyntaxError", expect.stringMatching(/Invalid regular expression/)]);
  });

  it("reports at most five schema violations", () => {
    const schema = { type: "object", required: ["a", "b", "c", "d", "e", "f"] };
    const message = check({}, "matchesSchema", schema);
    expect(message).toBe("$: missing a; $: missing b; $: missing c; $: missing d; $: missing e");
  });
});

describe("validateSchema", () => {
  it.each([
    [1, { type: "number" }, []],
    [1.5, { type: "integer" }, ["$: expected integer, got number"]],
    [null, { type: ["string", "array"], minLength: 9 }, ["$: expected string or array, got null"]],
    ["b", { enum: ["a", 1] }, ['$: not one of ["a",1]']],
    [{ x: 1 }, { const: { x: 2 } }, ['$: should be {"x":2}']],
    ["ab", { minLength: 3, maxLength: 1, pattern: "^x" }, ["$: shorter than 3", "$: longer than 1", "$: doesn't match ^x"]],
    [5, { minimum: 6, maximum: 4 }, ["$: below 6", "$: above 4"]],
    [[1, "x"], { minItems: 3, maxItems: 1, items: { type: "integer" } }, ["$: fewer than 3 items", "$: more than 1 items", "$[1]: expected integer, got string"]],
    [{ a: { b: "1" }, z: 1 }, { required: ["q"], properties: { a: { properties: { b: { type: "number" } } } }, additionalProperties: false }, ["$: missing q", "$.a.b: expected number, got string", "$: unexpected z"]],
    [{ n: "x" }, { additionalProperties: { type: "number" } }, ["$.n: expected number, got string"]],
    [3, { allOf: [{ minimum: 4 }, { maximum: 2 }] }, ["$: below 4", "$: above 2"]],
    [3, { anyOf: [{ type: "string" }, { minimum: 4 }] }, ["$: matches none of anyOf"]],
    [3, { anyOf: [{ type: "string" }, { minimum: 1 }] }, []],
    [3, { oneOf: [{ type: "number" }, { minimum: 1 }] }, ["$: must match exactly one of oneOf"]],
    [3, { oneOf: [{ type: "string" }, { minimum: 1 }] }, []],
    ["anything", null, []],
    ["anything", "not a schema", []],
  ])("%j against %j", (value, schema, errors) => {
    expect(validateSchema(value, schema)).toEqual(errors);
  });
});

describe("the check as a member of the helper object", () => {
  it("is added through the sandbox's seam and frozen with the rest, so no script can replace it", () => {
    expect(typeof check).toBe("function");
    expect(Object.isFrozen(halvero)).toBe(true);
    const replaced = runInNewContext('"use strict"; try { h.check = function () { return null; }; "replaced"; } catch (e) { e.name; }', { h: halvero });
    expect(replaced).toBe("TypeError");
    expect(halvero.check).toBe(check);
  });

  it("runs the script that assertions become", () => {
    const body = { items: [1, 2], name: "ann" };
    const tests: { name: string; error: string | null }[] = [];
    const context = {
      halvero,
      response: { status: 200, body, headers: { valueOf: (name: string) => (name === "content-type" ? "application/json" : null) } },
      client: {
        test(name: string, fn: () => void) {
          try {
            fn();
            tests.push({ name, error: null });
          } catch (error) {
            tests.push({ name, error: (error as Error).message });
          }
        },
      },
    };
    const script = assertsScript([
      { target: "res.status", op: "eq", value: "200" },
      { target: "res.status", op: "eq", value: '"200"' },
      { target: "res.body.$.items", op: "length", value: "3" },
      { target: "res.headers.content-type", op: "contains", value: "json" },
      { target: "res.body.$.missing", op: "isNull" },
      { target: "res.body.$.missing", op: "isEmpty" },
      { target: "res.body.$.name", op: "eq", value: "abc" },
      { target: "res.nope.deeper", op: "eq", value: "1" },
    ]);
    runInNewContext(script, context);
    expect(tests).toEqual([
      { name: "res.status eq 200", error: null },
      { name: 'res.status eq "200"', error: null },
      { name: "res.body.$.items length 3", error: "expected [1,2] length 3" },
      { name: "res.headers.content-type contains json", error: null },
      { name: "res.body.$.missing isNull", error: "expected undefined isNull" },
      { name: "res.body.$.missing isEmpty", error: null },
      { name: "res.body.$.name eq abc", error: 'expected "ann" eq "abc"' },
      { name: "res.nope.deeper eq 1", error: "res is not defined" },
    ]);
  });
});

describe("operator catalogue", () => {
  it("lists the operators in order with their hints, the is-operators taking no value", () => {
    expect(OPERATORS.map((o) => o.op)).toEqual(Object.keys(operatorLabels));
    expect(OPERATORS.filter((o) => o.hint).map((o) => [o.op, o.hint])).toEqual([
      ["in", valueHints.list],
      ["notIn", valueHints.list],
      ["between", valueHints.range],
      ["matchesSchema", valueHints.schema],
    ]);
    expect(OPERATORS.filter((o) => o.noValue)).toHaveLength(12);
    expect(OPERATORS.every((o) => o.noValue === o.op.startsWith("is"))).toBe(true);
  });
});

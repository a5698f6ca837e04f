// The helper object's dates, identifiers, path lookup, equality, list helpers and schema check, and the
// seam through which other modules add members.
import { webcrypto } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bareHelpers, localHelpers } from "./sandbox-library";

const h = bareHelpers();

afterEach(() => vi.useRealTimers());

describe("dates", () => {
  const at = "2024-03-05T07:08:09.123Z";

  it("formats in UTC, replacing the first occurrence of each token", () => {
    const cases: [unknown, string | undefined, string][] = [
      [at, undefined, "2024-03-05"],
      [at, "YYYY/MM/DD HH:mm:ss", "2024/03/05 07:08:09"],
      [at, "DD.MM.YYYY", "05.03.2024"],
      [at, "MM MM", "03 MM"],
      ["2024-12-31T23:59:59+02:00", "YYYY-MM-DDTHH:mm", "2024-12-31T21:59"],
      [Date.UTC(1999, 0, 2, 3, 4, 5), "YYYYMMDDHHmmss", "19990102030405"],
      [new Date(at), "HH", "07"],
    ];
    for (const [date, format, expected] of cases) expect(h.date.format(date, format), `${date} ${format}`).toBe(expected);
  });

  it("adds amounts in every unit, days by default", () => {
    const cases: [unknown, string | undefined, string][] = [
      [1500, "ms", "2024-03-05T07:08:10.623Z"],
      [-10, "s", "2024-03-05T07:07:59.123Z"],
      [90, "m", "2024-03-05T08:38:09.123Z"],
      [25, "h", "2024-03-06T08:08:09.123Z"],
      [30, "d", "2024-04-04T07:08:09.123Z"],
      [2, undefined, "2024-03-07T07:08:09.123Z"],
      [1, "w", "2024-03-12T07:08:09.123Z"],
      ["3", "d", "2024-03-08T07:08:09.123Z"],
    ];
    for (const [amount, unit, expected] of cases) expect(h.date.add(at, amount, unit), `${amount} ${unit}`).toBe(expected);
  });

  it("refuses a unit or a date it cannot read instead of guessing", () => {
    expect(() => h.date.add(at, 5, "minutes")).toThrow('date.add: unknown unit "minutes" (use ms, s, m, h, d or w)');
    expect(() => h.date.format("next tuesday")).toThrow("not a valid date: next tuesday");
    expect(() => h.date.add(at, "many", "d")).toThrow("not a valid date: many");
  });

  it("reads the clock for now, unix and an absent date", () => {
    vi.useFakeTimers({ now: new Date(at) });
    const local = localHelpers();
    expect(local.date.now()).toBe(at);
    expect(local.date.unix()).toBe(1709622489);
    expect(local.date.add(undefined, 1, "h")).toBe("2024-03-05T08:08:09.123Z");
    expect(local.date.format(null, "HH:mm")).toBe("07:08");
  });
});

describe("uuid", () => {
  const shape = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it.each([
    ["with the host's crypto", { crypto: webcrypto }],
    ["without crypto (QuickJS)", {}],
  ])("is a random version-4 UUID %s", (_label, globals) => {
    const helpers = bareHelpers(globals);
    const seen = new Set<string>();
    for (let i = 0; i < 500; i++) {
      const id = helpers.uuid();
      expect(id).toMatch(shape);
      expect(id[14]).toBe("4");
      seen.add(id);
    }
    expect(seen.size).toBe(500);
  });
});

describe("get", () => {
  const body = { items: [{ id: 7, tags: ["a"] }, { id: 8 }], $weird: 1, "": 2, nil: null, zero: 0 };

  it.each([
    ["$.items[0].id", 7],
    ["items.0.id", 7],
    ["items[0].id", 7],
    ["$items[1].id", 8],
    ["items[0].tags[0]", "a"],
    ["items..1...id", 8],
    [["items", 1, "id"], 8],
    ["zero", 0],
    ["nil", null],
    ["$", body],
    ["", body],
    ["items.length", 2],
  ] as [unknown, unknown][])("%j reads the value", (path, expected) => {
    expect(h.get(body, path)).toEqual(expected);
  });

  it("gives the fallback for a missing step, a null step or an undefined result", () => {
    expect(h.get(body, "items[5].id", "none")).toBe("none");
    expect(h.get(body, "nil.x", "none")).toBe("none");
    expect(h.get(body, "missing")).toBeUndefined();
    expect(h.get(null, "a", 0)).toBe(0);
    expect(h.get(body, "nil", "none")).toBeNull();
  });
});

describe("isEqual", () => {
  it.each([
    [1, 1, true],
    ["1", 1, false],
    [NaN, NaN, true],
    [null, undefined, false],
    [null, {}, false],
    [{ a: 1, b: [1, { c: 2 }] }, { b: [1, { c: 2 }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [[1, 2], [2, 1], false],
    [[], {}, false],
    [{ 0: "x" }, ["x"], false],
    [{ x: undefined }, { y: undefined }, false],
    [{ n: NaN }, { n: NaN }, true],
  ])("%j and %j: %s", (a, b, expected) => {
    expect(h.isEqual(a, b)).toBe(expected);
  });
});

describe("object and list helpers", () => {
  const people = [
    { name: "Cleo", age: 41, team: { id: 2 } },
    { name: "Ana", age: 29, team: { id: 1 } },
    { name: "Bo", age: 29, team: { id: 2 } },
  ];

  it("picks and omits keys into new objects", () => {
    const source = { a: 1, b: 2, c: 3 };
    expect(h.pick(source, ["a", "c", "zz"])).toEqual({ a: 1, c: 3 });
    expect(h.omit(source, ["a"])).toEqual({ b: 2, c: 3 });
    expect(h.omit(source, [])).not.toBe(source);
    expect(h.pick(null, ["a"])).toEqual({});
  });

  it("uniq, chunk and sum", () => {
    expect(h.uniq([3, 1, 3, "3", NaN, NaN, 1])).toEqual([3, 1, "3", NaN]);
    expect(h.chunk([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(h.chunk([1, 2], 0)).toEqual([]);
    expect(h.sum([1, "2", 3.5])).toBe(6.5);
    expect(h.sum([])).toBe(0);
  });

  it("groups in first-seen order and sorts a stable copy, by function or path", () => {
    expect(h.groupBy(people, "age")).toEqual({ 41: [people[0]], 29: [people[1], people[2]] });
    expect(Object.keys(h.groupBy(people, (p: { name: string }) => p.name[0] === "C" ? "z" : "a"))).toEqual(["z", "a"]);
    const odd = h.groupBy([{ k: "__proto__" }], "k");
    expect(Object.keys(odd)).toEqual(["__proto__"]);
    expect(Object.getPrototypeOf(odd)).toBe(Object.getPrototypeOf(h.pick({}, [])));
    const sorted = h.sortBy(people, "age");
    expect(sorted.map((p: { name: string }) => p.name)).toEqual(["Ana", "Bo", "Cleo"]);
    expect(people[0].name).toBe("Cleo");
    expect(h.sortBy(people, "team.id").map((p: { name: string }) => p.name)).toEqual(["Ana", "Cleo", "Bo"]);
    expect(h.sortBy(people, (p: { name: string }) => p.name).map((p: { name: string }) => p.name)).toEqual(["Ana", "Bo", "Cleo"]);
  });

  it("cloneDeep is a JSON round trip that keeps undefined", () => {
    const value = { a: [1, { b: 2 }], when: new Date(0), skip: undefined };
    const copy = h.cloneDeep(value);
    expect(copy).toEqual({ a: [1, { b: 2 }], when: "1970-01-01T00:00:00.000Z" });
    expect(copy.a).not.toBe(value.a);
    expect(h.cloneDeep(undefined)).toBeUndefined();
    expect(h.cloneDeep(() => 1)).toBeUndefined();
  });
});

describe("validateSchema", () => {
  const user = {
    type: "object",
    required: ["id", "name"],
    properties: {
      id: { type: "integer", minimum: 1 },
      name: { type: "string", minLength: 2, maxLength: 5, pattern: "^[A-Z]" },
      score: { type: "number", maximum: 10 },
      role: { enum: ["admin", "user"] },
      kind: { const: "person" },
      tags: { type: "array", minItems: 1, maxItems: 2, items: { type: "string" } },
    },
    additionalProperties: false,
  };

  it.each([
    ["a valid value", { id: 1, name: "Ana", score: 9.5, role: "user", kind: "person", tags: ["x"] }, []],
    ["a wrong root type", [], ["$: expected object, got array"]],
    ["missing keys", {}, ["$: missing id", "$: missing name"]],
    [
      "every member rule",
      { id: 0.5, name: "a", score: 11, role: "root", kind: "robot", tags: [], extra: 1 },
      [
        "$.id: expected integer, got number",
        "$.name: shorter than 2",
        "$.name: doesn't match ^[A-Z]",
        "$.score: above 10",
        '$.role: not one of ["admin","user"]',
        '$.kind: should be "person"',
        "$.tags: fewer than 1 items",
        "$: unexpected extra",
      ],
    ],
    ["items and their paths", { id: 2, name: "Bob", tags: ["a", 3, "c"] }, ["$.tags: more than 2 items", "$.tags[1]: expected string, got integer"]],
    ["lengths in characters", { id: 2, name: "Z🎉🎉🎉🎉" }, []],
    ["a number below its minimum", { id: -3, name: "Bo" }, ["$.id: below 1"]],
  ])("%s", (_label, value, expected) => {
    expect(h.validateSchema(value, user)).toEqual(expected);
  });

  it("types as lists, number accepting integers, null and additionalProperties as a schema", () => {
    expect(h.validateSchema(3, { type: "number" })).toEqual([]);
    expect(h.validateSchema(null, { type: ["string", "null"] })).toEqual([]);
    expect(h.validateSchema(true, { type: ["string", "null"] })).toEqual(["$: expected string or null, got boolean"]);
    expect(h.validateSchema({ a: 1, b: "x" }, { additionalProperties: { type: "integer" } })).toEqual([
      "$.b: expected integer, got string",
    ]);
  });

  it("allOf, anyOf and oneOf", () => {
    const positive = { type: "number", minimum: 0 };
    const small = { type: "number", maximum: 10 };
    expect(h.validateSchema(-1, { allOf: [positive, small] })).toEqual(["$: below 0"]);
    expect(h.validateSchema(-1, { anyOf: [positive, { type: "string" }] })).toEqual(["$: matches none of anyOf"]);
    expect(h.validateSchema(5, { anyOf: [positive, { type: "string" }] })).toEqual([]);
    expect(h.validateSchema(5, { oneOf: [positive, small] })).toEqual(["$: must match exactly one of oneOf"]);
    expect(h.validateSchema(50, { oneOf: [positive, small] })).toEqual([]);
    expect(h.validateSchema(-5, { oneOf: [positive, { type: "string" }] })).toEqual(["$: must match exactly one of oneOf"]);
  });

  it("enum and const compare deeply; a missing or non-object schema accepts everything", () => {
    expect(h.validateSchema({ a: [1] }, { enum: [{ a: [1] }] })).toEqual([]);
    expect(h.validateSchema([1, 2], { const: [1, 2] })).toEqual([]);
    expect(h.validateSchema("x", undefined)).toEqual([]);
    expect(h.validateSchema("x", "string")).toEqual([]);
  });
});

describe("the extension seam", () => {
  it("adds members built from the helper object, and the result is frozen", () => {
    const helpers = bareHelpers(
      {},
      `[function (h) { return { check: function (a, op, b) { return op === "eq" && h.isEqual(a, b) ? null : "expected " + JSON.stringify(a) + " " + op + " " + JSON.stringify(b); } }; }]`,
    );
    expect(helpers.check({ a: [1] }, "eq", { a: [1] })).toBeNull();
    expect(helpers.check(200, "eq", 201)).toBe("expected 200 eq 201");
    expect(Object.isFrozen(helpers) && Object.isFrozen(helpers.base64) && Object.isFrozen(helpers.date)).toBe(true);
    expect(h.check).toBeUndefined();
  });
});

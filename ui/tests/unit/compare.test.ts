import { describe, expect, it } from "vitest";
import {
  compareBodies,
  compareHeaders,
  diffLines,
  figure,
  moveHunk,
  parseIgnore,
  rowsOf,
  splitHunks,
  toPairs,
  unifiedHunks,
  withContext,
  type DiffRow,
} from "../../src/compare/diff";
import { formatBytes, formatMicros } from "../../src/spine/format";
import { missingBanner } from "../../src/compare/model";

function lcs(a: string[], b: string[]): number {
  const t = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) t[i][j] = a[i] === b[j] ? t[i + 1][j + 1] + 1 : Math.max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

function short(rows: readonly DiffRow[]): string[] {
  return rows.map((r) => (r.kind === "gap" ? `~${r.count}@${r.a},${r.b}` : `${r.kind === "same" ? " " : r.kind === "add" ? "+" : "-"}${r.text}`));
}

describe("line diff", () => {
  it("finds a minimal edit script that rebuilds both texts (random cases against an LCS table)", () => {
    let seed = 7;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (let round = 0; round < 300; round++) {
      const a = Array.from({ length: 1 + rand(12) }, () => "abcd"[rand(4)]);
      const b = Array.from({ length: 1 + rand(12) }, () => "abcd"[rand(4)]);
      const ops = diffLines(a.map((l) => `${l}\n`).join(""), b.map((l) => `${l}\n`).join(""));
      const left = ops.filter((o) => o.kind !== "add").map((o) => o.line.trim());
      const right = ops.filter((o) => o.kind !== "del").map((o) => o.line.trim());
      expect(left).toEqual(a);
      expect(right).toEqual(b);
      expect(ops.filter((o) => o.kind !== "same").length).toBe(a.length + b.length - 2 * lcs(a, b));
    }
  });

  it.each([
    ["a\nb\nc", "a\nx\nc", [" a", "-b", "+x", " c"]],
    ["a\nb", "a\nb\n", [" a", " b"]],
    ["a\r\nb\r\n", "a\nb\n", ["-a", "-b", "+a", "+b"]],
    ["", "x", ["-", "+x"]],
  ])("%j → %j", (a, b, expected) => {
    expect(short(rowsOf(diffLines(a, b)))).toEqual(expected);
  });

  it("keeps three lines of context and folds the rest into a gap with its first line numbers", () => {
    const a = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join("\n");
    const b = a.replace("line 20", "line twenty");
    const rows = withContext(rowsOf(diffLines(a, b)));
    expect(short(rows)).toEqual(["~16@1,1", " line 17", " line 18", " line 19", "-line 20", "+line twenty"]);
    const small = withContext(rowsOf(diffLines("1\n2\n3\n4\n5\n6", "1\n2\n3\n4\n5\n7")));
    expect(small.some((r) => r.kind === "gap")).toBe(false);
  });

  it("numbers hunks in both layouts and pairs deletions with additions", () => {
    const a = ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"].join("\n");
    const b = ["a", "B", "c", "d", "e", "f", "g", "h", "i", "j", "K", "K2", "l"].join("\n");
    const rows = withContext(rowsOf(diffLines(a, b)));
    expect(unifiedHunks(rows).map((i) => rows[i].text)).toEqual(["b", "k"]);
    const pairs = toPairs(rows);
    const hunks = splitHunks(pairs);
    expect(hunks).toHaveLength(2);
    const second = pairs.slice(hunks[1], hunks[1] + 2);
    expect(second).toEqual([
      { kind: "pair", left: { no: 11, text: "k", kind: "del" }, right: { no: 11, text: "K", kind: "add" } },
      { kind: "pair", left: null, right: { no: 12, text: "K2", kind: "add" } },
    ]);
  });

  it("moves between hunks, wrapping around", () => {
    expect([moveHunk(null, 3, 1), moveHunk(null, 3, -1), moveHunk(2, 3, 1), moveHunk(0, 3, -1), moveHunk(null, 0, 1)]).toEqual([0, 2, 0, 2, null]);
  });
});

describe("body comparison", () => {
  it("treats JSON differing only in key order as the same", () => {
    const diff = compareBodies('{"b":1,"a":{"y":2,"x":[1,2]}}', '{"a":{"x":[1,2],"y":2},"b":1}', []);
    expect(diff).toMatchObject({ json: true, added: 0, removed: 0, paths: [] });
  });

  it("drops an ignored name at any depth, and a path only where it points", () => {
    const a = '{"id":1,"meta":{"id":2,"requestId":"r1","n":1},"items":[{"id":3,"v":1}]}';
    const b = '{"id":9,"meta":{"id":8,"requestId":"r2","n":1},"items":[{"id":7,"v":2}]}';
    expect(compareBodies(a, b, parseIgnore("id, $.meta.requestId")).paths).toEqual([
      { path: "$.items[0].v", kind: "changed", a: "1", b: "2" },
    ]);
    expect(compareBodies(a, b, parseIgnore("$.items[0].id meta.requestId")).paths.map((p) => p.path)).toEqual([
      "$.id",
      "$.items[0].v",
      "$.meta.id",
    ]);
  });

  it("lists removed, added and odd-named paths, and empty containers as leaves", () => {
    const diff = compareBodies('{"gone":true,"list":[1],"a b":{}}', '{"list":[],"a b":{"c":null},"new":"x"}', []);
    expect(diff.paths).toEqual([
      { path: "$['a b']", kind: "removed", a: "{}", b: null },
      { path: "$.gone", kind: "removed", a: "true", b: null },
      { path: "$.list[0]", kind: "removed", a: "1", b: null },
      { path: "$['a b'].c", kind: "added", a: null, b: "null" },
      { path: "$.list", kind: "added", a: null, b: "[]" },
      { path: "$.new", kind: "added", a: null, b: '"x"' },
    ]);
  });

  it("compares JSON against text, or broken JSON, as text", () => {
    for (const [a, b] of [
      ['{"a":1}', "a: 1"],
      ['{"a":1', '{"a":1}'],
    ]) {
      const diff = compareBodies(a, b, []);
      expect(diff.json).toBe(false);
      expect(diff.paths).toEqual([]);
      expect(short(diff.rows)).toEqual([`-${a}`, `+${b}`]);
    }
  });

  it("parses the ignore text at commas and blanks", () => {
    expect(parseIgnore(" id,, createdAt  $.meta.requestId,$x ")).toEqual(["id", "createdAt", "meta.requestId", "x"]);
  });
});

describe("header comparison", () => {
  it("joins repeated names, skips ignored ones and sorts by kind then name", () => {
    const a = [
      { name: "Set-Cookie", value: "a=1" },
      { name: "set-cookie", value: "b=2" },
      { name: "ETag", value: "1" },
      { name: "Date", value: "x" },
      { name: "Id", value: "1" },
      { name: "Old", value: "o" },
    ];
    const b = [
      { name: "set-cookie", value: "a=1" },
      { name: "etag", value: "1" },
      { name: "Date", value: "y" },
      { name: "id", value: "2" },
      { name: "New", value: "n" },
    ];
    expect(compareHeaders(a, b, ["ID"])).toEqual([
      { name: "Date", kind: "changed", a: "x", b: "y" },
      { name: "Set-Cookie", kind: "changed", a: "a=1, b=2", b: "a=1" },
      { name: "New", kind: "added", a: null, b: "n" },
      { name: "Old", kind: "removed", a: "o", b: null },
      { name: "ETag", kind: "same", a: "1", b: "1" },
    ]);
  });
});

describe("figures", () => {
  it.each([
    [200_000, 150_000, formatMicros, true, { text: "200 ms → 150 ms −50 ms (-25%)", tone: "good" }],
    [100_000, 150_000, formatMicros, true, { text: "100 ms → 150 ms +50 ms (+50%)", tone: "bad" }],
    [0, 2048, formatBytes, false, { text: "0 B → 2.0 KB +2.0 KB", tone: null }],
    [512, 512, formatBytes, false, { text: "512 B → 512 B", tone: null }],
  ])("%d → %d", (a, b, format, coloured, expected) => {
    expect(figure(a, b, format, coloured)).toEqual(expected);
  });
});

describe("missing runs", () => {
  it.each([
    [false, false, "Neither run was stored: only runs sent since run storage was added keep their response."],
    [true, false, "Run B was not stored: only runs sent since run storage was added keep their response."],
    [false, true, "Run A was not stored: only runs sent since run storage was added keep their response."],
    [true, true, null],
  ])("A stored %s, B stored %s", (a, b, text) => {
    expect(missingBanner(a, b)).toBe(text);
  });
});

describe("large inputs", () => {
  it("falls back to removing and adding the differing middle past the edit budget, still rebuilding both texts", () => {
    const a = Array.from({ length: 50 }, (_, i) => `a${i}`);
    const b = Array.from({ length: 50 }, (_, i) => `b${i}`);
    const text = (lines: string[]) => ["same", ...lines, "end"].join("\n");
    const ops = diffLines(text(a), text(b), 10);
    expect(ops.map((o) => o.kind)).toEqual(["same", ...a.map(() => "del"), ...b.map(() => "add"), "same"]);
    expect(ops.filter((o) => o.kind !== "add").map((o) => o.line.trim())).toEqual(["same", ...a, "end"]);
    expect(ops.filter((o) => o.kind !== "del").map((o) => o.line.trim())).toEqual(["same", ...b, "end"]);
  });

  // How long this takes is bench/compare_bench.mjs's business; a busy machine gets the suite's timeout.
  it("diffs two 500 KB JSON bodies with a few changes, finding each change and nothing else", () => {
    const items = Array.from({ length: 12000 }, (_, i) => ({ id: i, name: `Item ${i}`, price: i % 97 }));
    const a = JSON.stringify({ items });
    const changed = items.map((it) => (it.id % 3000 === 7 ? { ...it, price: -1 } : it));
    const b = JSON.stringify({ items: changed });
    const diff = compareBodies(a, b, []);
    expect(diff.paths.map((p) => p.path)).toEqual(["$.items[7].price", "$.items[3007].price", "$.items[6007].price", "$.items[9007].price"]);
    expect([diff.added, diff.removed]).toEqual([4, 4]);
    const changedLines = diff.rows.filter((r) => r.kind === "del" || r.kind === "add").map((r) => `${r.kind} ${r.text.trim()}`);
    expect(changedLines).toEqual([7, 3007, 6007, 9007].flatMap((id) => [`del "price": ${id % 97}`, 'add "price": -1']));
  });
});

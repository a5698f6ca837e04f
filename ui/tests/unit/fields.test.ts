import { describe, expect, it } from "vitest";
import {
  acceptEdit,
  completionList,
  completionTrigger,
  matchName,
  shortPreview,
  type StoredSide,
} from "../../src/fields/completion";
import { colourLine, lineOf, lineStarts, startsAfter, templateUnder, windowOf } from "../../src/fields/mirror";
import { hintFor, placeHint, type HintContext } from "../../src/fields/hints";
import { FIELD_TEXTS } from "../../src/fields/texts";

function context(more: Partial<HintContext> = {}): HintContext {
  return {
    vars: { baseUrl: "https://api.test", apiKey: "k", token: "{{token}}", userApi: "u" },
    envName: "dev",
    privateNames: new Set(["apiKey"]),
    shared: { baseUrl: "https://api.test" },
    requests: new Map([
      ["Login", "auth/login.http"],
      ["Me", "me.http"],
    ]),
    ownPath: "me.http",
    spec: { method: "GET", url: "{{baseUrl}}/x?q={{later}}", headers: [{ name: "A", value: "{{Login.response.body.$.t}}" }] },
    fieldText: "",
    workspaceOpen: true,
    latestRun: () => null,
    environments: { dev: {}, prod: { onlyProd: "1" } },
    runDeps: "missing",
    ...more,
  };
}

describe("completion trigger", () => {
  it.each([
    ["{{", 2, ""],
    ["https://x/{{ba", 14, "ba"],
    ["{{a}} {{Login.response.body.$[0]", 32, "Login.response.body.$[0]"],
    ["{{a b", 5, null],
    ["no braces", 9, null],
    ["{{ba}}", 6, null],
  ])("%s at %i", (text, caret, query) => {
    expect(completionTrigger(text, caret)?.query ?? null).toBe(query);
  });
});

describe("completion list", () => {
  it("lists names containing the query, prefixes first, then built-ins and requests, then missing", () => {
    const names = completionList(context(), "api").rows.map((r) => r.name);
    expect(names).toEqual(["apiKey", "userApi"]);
    const all = completionList(context(), "").rows;
    expect(all.map((r) => r.group)).toEqual([...all.map((r) => r.group)].sort());
    // the tab's own file is not offered; a name used in the request but not defined is shown as missing
    expect(all.find((r) => r.name === "Me")).toBeUndefined();
    expect(all.find((r) => r.name === "later")).toMatchObject({ missing: true, source: "missing", group: 2 });
    expect(all.find((r) => r.name === "$random.uuid")).toBeUndefined();
    expect(all.find((r) => r.name === "apiKey")?.preview).toBe(FIELD_TEXTS.privateMask);
    expect(all.find((r) => r.name === "baseUrl")?.source).toBe("Globals");
    expect(all.find((r) => r.name === "Login")).toMatchObject({ partial: true, preview: "auth/login", source: "Request" });
  });

  it("scores prefix, substring and characters in order", () => {
    expect(matchName("baseUrl", "BA")).toEqual({ score: 0, positions: [0, 1] });
    expect(matchName("baseUrl", "url")).toEqual({ score: 1, positions: [4, 5, 6] });
    expect(matchName("baseUrl", "bul")).toEqual({ score: 2, positions: [0, 4, 6] });
    expect(matchName("baseUrl", "zz")).toBeNull();
  });

  it("offers to create a plain name that matches nothing, only with a workspace", () => {
    const list = completionList(context(), "newName");
    expect(list.note).toBe(FIELD_TEXTS.noMatch);
    expect(list.rows).toEqual([expect.objectContaining({ name: "newName", create: true })]);
    expect(completionList(context({ workspaceOpen: false }), "newName").rows).toEqual([]);
    expect(completionList(context(), "new$").rows).toEqual([]);
  });

  it("lists reference paths after a request name, with body paths and headers from its stored response", () => {
    const run: StoredSide = {
      status: 200,
      at: new Date(2026, 0, 1, 9, 5).getTime(),
      headers: [{ name: "Set-Cookie", value: "a" }, { name: "set-cookie", value: "b" }, { name: "ETag", value: "x" }],
      body: '{"token":"t","user":{"id":1}}',
      request: { headers: [], body: null, url: "https://api.test/login" },
    };
    const noRun = completionList(context(), "Login.").rows;
    expect(noRun.map((r) => r.name.slice(6))).toEqual(FIELD_TEXTS.hintPaths.map(([s]) => s));
    expect(noRun[0].source).toBe(FIELD_TEXTS.noRunYet);
    const ctx = context({ latestRun: (p) => (p === "auth/login.http" ? run : null) });
    const withRun = completionList(ctx, "Login.");
    expect(withRun.rows.find((r) => r.name === "Login.response.status")).toMatchObject({ preview: "200", source: "200 · 09:05" });
    const bodies = completionList(ctx, "Login.response.body.$").rows.map((r) => r.name);
    expect(bodies).toContain("Login.response.body.$.user.id");
    const headers = completionList(ctx, "Login.response.headers.").rows.filter((r) => r.source.endsWith("header"));
    expect(headers.map((r) => r.name)).toEqual(["Login.response.headers.Set-Cookie", "Login.response.headers.ETag"]);
  });

  it("cuts previews to 48 characters and folds white space", () => {
    expect(shortPreview("a \n\t b")).toBe("a b");
    expect(shortPreview("x".repeat(60))).toBe("x".repeat(47) + "…");
  });
});

describe("accepting a row", () => {
  const apply = (text: string, caret: number, name: string, partial = false) => {
    const trigger = completionTrigger(text, caret)!;
    const edit = acceptEdit(text, trigger, caret, name, partial);
    return { text: text.slice(0, edit.from) + edit.insert + text.slice(edit.to), caret: edit.caret, open: edit.keepOpen };
  };
  it.each([
    ["{{ba", 4, "baseUrl", false, "{{baseUrl}}", 11],
    ["{{ba}}/x", 4, "baseUrl", false, "{{baseUrl}}/x", 11],
    ["{{bax}}/x", 4, "baseUrl", false, "{{baseUrl}}/x", 11],
    ["{{ba /x", 4, "baseUrl", false, "{{baseUrl}} /x", 11],
    ["{{Lo", 4, "Login", true, "{{Login.", 8],
    ["{{Login.res", 11, "Login.response.body.$", true, "{{Login.response.body.$", 23],
  ])("%s + %s", (text, caret, name, partial, expected, after) => {
    const out = apply(text, caret, name, partial);
    expect(out.text).toBe(expected);
    expect(out.caret).toBe(after);
    expect(out.open).toBe(partial);
  });
});

describe("mirror", () => {
  it("marks templates by kind, trimming the inner name; built-ins are case-sensitive", () => {
    const pieces = colourLine("{{ baseUrl }}/{{$Uuid}}{{$uuid}}{{nope}}{{Login.response.status}}", { baseUrl: "x" }, false);
    expect(pieces.filter((p) => p.cls).map((p) => p.cls)).toEqual(["tpl tpl-var", "tpl tpl-missing", "tpl tpl-dynamic", "tpl tpl-missing", "tpl tpl-ref"]);
    expect(pieces.map((p) => p.text).join("")).toBe("{{ baseUrl }}/{{$Uuid}}{{$uuid}}{{nope}}{{Login.response.status}}");
  });

  it("colours JSON outside templates", () => {
    const pieces = colourLine('{"a": "{{v}}", "n": -1.5, "t": true}', { v: "1" }, true);
    const cls = (text: string) => pieces.find((p) => p.text === text)?.cls;
    expect([cls('"a"'), cls('"n"'), cls("-1.5"), cls("true"), cls("{{v}}"), cls("{")]).toEqual(["j-key", "j-key", "j-num", "j-lit", "tpl tpl-var", "j-punct"]);
  });

  it.each([
    ['  {"a": [1, "{{v}}"]},', [["  {", "j-punct"], ['"a"', "j-key"], [": [", "j-punct"], ["1", "j-num"], [", ", "j-punct"], ['"', "j-str"], ["{{v}}", "tpl tpl-var"], ['"', "j-str"], ["]},", "j-punct"]]],
    // A template outside a string keeps the spaces around it plain: they would take its background.
    ['{"n": {{v}} , "b": x }', [["{", "j-punct"], ['"n"', "j-key"], [":", "j-punct"], [" ", ""], ["{{v}}", "tpl tpl-var"], [" ", ""], [", ", "j-punct"], ['"b"', "j-key"], [":", "j-punct"], [" x ", ""], ["}", "j-punct"]]],
    ["   ", [["   ", ""]]],
  ])("draws JSON line %j in few pieces, white space with its token", (line, expected) => {
    const pieces = colourLine(line, { v: "1" }, true);
    expect(pieces.map((p) => [p.text, p.cls])).toEqual(expected);
    let at = 0;
    for (const piece of pieces) {
      expect(piece.at).toBe(at);
      at += piece.text.length;
    }
  });

  it("finds line starts and the template under a position", () => {
    expect(lineStarts("a\nbc\n")).toEqual([0, 2, 5]);
    expect(templateUnder("x\nab {{v}} c", 1, 5)).toEqual({ offset: 5, template: "{{v}}", name: "v" });
    expect(templateUnder("x\nab {{v}} c", 1, 8)).toBeNull();
  });
});

describe("the part of a long text the area holds", () => {
  it.each([
    // text, at, removed length, inserted
    ["ab\ncd\nef", 4, 0, "X"],
    ["ab\ncd\nef", 2, 0, "\n"],
    ["ab\ncd\nef", 3, 0, "\n"],
    ["ab\ncd\nef", 2, 1, ""],
    ["ab\ncd\nef", 1, 5, "1\n2\n3"],
    ["ab\ncd\nef", 0, 8, ""],
    ["\n\n\n", 1, 1, "\n\n"],
    ["", 0, 0, "a\nb"],
    ["ab\n", 3, 0, "c"],
  ])("moves the line starts of %j for an edit at %i", (text, at, length, inserted) => {
    const change = { at, removed: text.slice(at, at + length), inserted };
    const after = text.slice(0, at) + inserted + text.slice(at + length);
    expect(startsAfter(lineStarts(text), change)).toEqual(lineStarts(after));
  });

  it("is whole lines, found again after an edit inside it by its start and the length after it", () => {
    const text = "l0\nl1\nl2\nl3\nl4";
    const starts = lineStarts(text);
    expect([0, 2, 3, 14].map((offset) => lineOf(starts, offset))).toEqual([0, 0, 1, 4]);
    const win = windowOf(starts, text.length, 1, 3);
    expect(text.slice(win.start, text.length - win.tail)).toBe("l1\nl2");
    const edited = text.slice(0, win.start) + "l1\nnew\nl2" + text.slice(text.length - win.tail);
    expect(edited).toBe("l0\nl1\nnew\nl2\nl3\nl4");
    expect(edited.slice(win.start, edited.length - win.tail)).toBe("l1\nnew\nl2");
    // Clamped to the text: past the end it holds the last line; the whole text when asked for more.
    const last = windowOf(starts, text.length, 9, 20);
    expect(text.slice(last.start, text.length - last.tail)).toBe("l4");
    expect(windowOf(starts, text.length, 0, 99)).toEqual({ start: 0, tail: 0 });
  });
});

describe("tooltip", () => {
  const lines = (h: ReturnType<typeof hintFor>) => h.lines.map((l) => l.text + (l.strong ?? "") + (l.after ?? ""));
  it("explains variables, built-ins, missing names and references", () => {
    const ctx = context({ vars: { a: "{{b}}", b: "B", loop: "{{loop}}", e: "" } });
    expect(lines(hintFor("{{a}}", "a", ctx))).toEqual(["B", "= {{b}}"]);
    expect(lines(hintFor("{{e}}", "e", ctx))).toEqual([FIELD_TEXTS.emptyString]);
    // a value that refers to itself stops after eight levels
    expect(lines(hintFor("{{loop}}", "loop", ctx))[0]).toBe("{{loop}}");
    expect(lines(hintFor("{{$Uuid}}", "$Uuid", ctx))).toEqual(["Unknown built-in variable. Built-ins: $uuid, $timestamp, $isoTimestamp, $randomInt"]);
    expect(lines(hintFor("{{$timestamp}}", "$timestamp", ctx))[1]).toMatch(/^e\.g\. \d{10}$/);
    expect(lines(hintFor("{{onlyProd}}", "onlyProd", ctx))).toEqual([
      "Not defined in dev. It will be sent as {{onlyProd}}, so sending stops with an error.",
      "Defined in prod",
    ]);
    expect(lines(hintFor("{{x}}", "x", context({ envName: null, vars: {} })))).toEqual([FIELD_TEXTS.noEnvValue, FIELD_TEXTS.addToEnv]);
    expect(lines(hintFor("{{Nope.response.status}}", "Nope.response.status", ctx))[0]).toBe(FIELD_TEXTS.noRequest("Nope"));
    expect(lines(hintFor("{{Login.response.status}}", "Login.response.status", context({ runDeps: "never" })))).toEqual([
      "auth/login has no stored response yet.",
      "Send it first.",
    ]);
  });

  it("opens below with room, else above, kept inside the window", () => {
    expect(placeHint({ left: 2, top: 100, bottom: 120 }, { width: 1440, height: 900 })).toEqual({ left: 8, top: 128, below: true });
    expect(placeHint({ left: 1400, top: 850, bottom: 870 }, { width: 1440, height: 900 }).below).toBe(false);
    expect(placeHint({ left: 1400, top: 100, bottom: 120 }, { width: 1440, height: 900 }).left).toBe(1012);
  });
});

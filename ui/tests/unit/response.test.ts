import { describe, expect, it } from "vitest";
import type { ResponseData, Timing } from "../../src/common/model";
import { applyFilter, filterLines } from "../../src/response/filter";
import { foldAllSet, jsonToLines, lineText, lineValue, visibleLines } from "../../src/response/json-lines";
import { bigLine, bigText, columnWindow, decodePart, encodePart, layoutText, lineOffsets, ONE_ADVANCE, releaseParts, type BigLayout, type PartText } from "../../src/response/layout";
import { reindentJson } from "../../src/response/reindent";
import {
  choosePresentation,
  connectionNote,
  cookieHeader,
  cookieRows,
  graphqlErrors,
  gutterWidth,
  isJsonResponse,
  lineHeight,
  referenceText,
  saveFileName,
  timingBars,
  timingScale,
} from "../../src/response/present";
import { RESPONSE_TEXTS } from "../../src/response/texts";

const MIB = 1_048_576;

function response(over: Partial<ResponseData> = {}): ResponseData {
  return {
    status: 200,
    statusText: "OK",
    httpVersion: "HTTP/1.1",
    headers: [],
    bodyText: "",
    bodyBase64: null,
    sizeBytes: 0,
    decodedBytes: 0,
    truncated: false,
    contentType: "application/json",
    timing: { dnsUs: null, connectUs: null, tlsUs: null, sendUs: null, ttfbUs: null, downloadUs: null, totalUs: 0 },
    remoteAddr: null,
    tlsVersion: null,
    alpn: null,
    finalUrl: "http://127.0.0.1/",
    redirects: [],
    rawRequest: "GET / HTTP/1.1",
    rawResponseHead: "HTTP/1.1 200 OK",
    ...over,
  };
}

describe("JSON lines", () => {
  it("lays out a document with paths, values, ends and summaries", () => {
    const lines = jsonToLines('{"a": 1, "b-c": [true, {"d": "x\\"y"}], "e": {}}')!;
    expect(lines.map(lineText)).toEqual([
      "{",
      '  "a": 1,',
      '  "b-c": [',
      "    true,",
      "    {",
      '      "d": "x\\"y"',
      "    }",
      "  ],",
      '  "e": {}',
      "}",
    ]);
    expect(lines.map((l) => l.path)).toEqual(["$", "$.a", '$["b-c"]', '$["b-c"][0]', '$["b-c"][1]', '$["b-c"][1].d', undefined, undefined, "$.e", undefined]);
    expect(lines[0]).toMatchObject({ end: 9, close: "}", summary: "3 keys" });
    expect(lines[2]).toMatchObject({ end: 7, close: "]", summary: "2 items" });
    expect(lines[4]).toMatchObject({ end: 6, summary: "1 key" });
    expect(lines[5].value).toBe('x"y');
    expect(lines[8]).toMatchObject({ value: "{}" });
    expect(lines[8].end).toBeUndefined();
    expect(lines[1].toks.map((t) => t.c)).toEqual(["ck", "cp", "cn", "cp"]);
  });

  it("gives {} one line without a fold, keeps huge numbers as written, survives deep nesting", () => {
    const empty = jsonToLines("{}")!;
    expect(empty).toHaveLength(1);
    expect(empty[0]).toMatchObject({ path: "$", value: "{}" });
    expect(empty[0].end).toBeUndefined();
    const big = jsonToLines("[12345678901234567890123, -1.5e+300]")!;
    expect(big.map((l) => l.value)).toEqual([undefined, "12345678901234567890123", "-1.5e+300", undefined]);
    const depth = 5000;
    const deep = jsonToLines("[".repeat(depth) + "1" + "]".repeat(depth))!;
    expect(deep).toHaveLength(2 * depth + 1);
    expect(deep[depth].indent).toBe(depth);
    expect(deep[0].end).toBe(2 * depth);
  });

  it.each([
    ["an object never closed", '{"a": 1'],
    ["a closer without opener", "[1]]"],
    ["a mismatched closer", "[1}"],
    ["an unterminated string", '["abc'],
    ["a bare word", "[nope]"],
    ["text that is not a container", '"just a string"'],
  ])("has no line model for %s", (_name, text) => {
    expect(jsonToLines(text)).toBeNull();
  });

  it("copies a container's value without its key or trailing comma, re-indented", () => {
    const lines = jsonToLines('{"list": [1, {"x": 2}], "n": null}')!;
    expect(lineValue(lines, 1)).toBe('[\n  1,\n  {\n    "x": 2\n  }\n]');
    expect(lineValue(lines, lines.length - 2)).toBe("null");
    expect(lineValue(lines, lines.length - 1)).toBeNull();
  });

  it("folds hide the lines up to the closer; fold all takes every container below the root", () => {
    const lines = jsonToLines('{"a": {"b": [1, 2]}, "c": 3}')!;
    expect(visibleLines(lines, new Set([1]))).toEqual([0, 1, 7, 8]);
    expect([...foldAllSet(lines)]).toEqual([1, 2]);
    expect(visibleLines(lines, foldAllSet(lines))).toEqual([0, 1, 7, 8]);
  });
});

describe("JSONPath filter", () => {
  const body = JSON.stringify({ items: [{ id: 1, tags: ["a"] }, { id: 2 }], "odd key": true });
  it.each([
    ["$.items[*].id", [1, 2]],
    ["items[*].id", [1, 2]],
    ["$.items[5]", []],
    ["$.items[1]", { id: 2 }],
    ["$.items[0].tags[0]", "a"],
    ["$..id", [1, 2]],
    ["$.items.*.id", [1, 2]],
    ["$.missing", []],
  ])("%s", (filter, expected) => {
    expect(applyFilter(body, filter)).toEqual({ ok: true, value: expected });
  });

  it("selects the whole document for an empty filter and reports a parse error", () => {
    expect(applyFilter(body, "$")).toEqual({ ok: true, value: JSON.parse(body) });
    const bad = applyFilter("{nope", "$.a");
    expect(bad.ok).toBe(false);
  });

  it("prints a scalar as one plain line and containers as JSON lines", () => {
    expect(filterLines("x").map(lineText)).toEqual(['"x"']);
    expect(filterLines([1, 2]).map(lineText)).toEqual(["[", "  1,", "  2", "]"]);
  });
});

describe("big-text layout", () => {
  it("cuts a 5,000-character line into three drawn lines and ignores a final line feed", () => {
    const text = "a".repeat(5000) + "\nb\n";
    const layout = layoutText(text, false);
    expect([...layout.offsets]).toEqual([0, 2000, 4000, 5001]);
    expect(bigLine(layout, 2)).toHaveLength(1000);
    expect(bigLine(layout, 3)).toBe("b");
    expect([...lineOffsets("")]).toEqual([0]);
  });

  it("cuts re-formatted text into parts at line starts and text shown as it is at every part's size", () => {
    const lines = (l: BigLayout) => Array.from(l.offsets, (_, i) => bigLine(l, i));
    const json = JSON.stringify(Array.from({ length: 50 }, (_, i) => "x".repeat(i * 7)));
    const whole = layoutText(json, true, undefined, json.length * 2);
    const cut = layoutText(json, true, undefined, 100);
    expect(whole.parts).toHaveLength(1);
    expect(cut.parts.length).toBeGreaterThan(10);
    expect(bigText(cut)).toBe(bigText(whole));
    cut.partStarts.forEach((start) => expect([...cut.offsets]).toContain(start));
    expect(lines(cut)).toEqual(lines(whole));
    expect(lines(whole).slice(0, 3)).toEqual(["[", '  "",', '  "xxxxxxx",']);
    // As it is: slices of the text itself, so lines run across parts.
    const text = Array.from({ length: 50 }, (_, i) => "x".repeat(i * 7)).join("\n");
    const plain = layoutText(text, false, undefined, 100);
    expect(plain.partStarts).toEqual(Array.from({ length: Math.ceil(text.length / 100) }, (_, i) => i * 100));
    expect(plain.parts.every((part) => typeof part === "string")).toBe(true);
    expect(lines(plain)).toEqual(lines(layoutText(text, false, undefined, text.length + 1)));
    expect(bigText(plain)).toBe(text);
  });

  it.each([
    ["ASCII", '{"a": "b"}\n', Uint8Array],
    ["Latin-1 past ASCII, control units included", "caf\u00e9 \u0080\u009f\u00ff", Uint8Array],
    ["wider units", "\u20ac and \u4e2d", Uint16Array],
    ["a surrogate pair and a lone half", "\ud83d\ude00 \udc00 \ud800", Uint16Array],
    ["nothing", "", Uint8Array],
  ])("keeps a part's units as they were: %s", (_, text, kind) => {
    const part = encodePart(text);
    expect(part).toBeInstanceOf(kind);
    expect(part).toHaveLength(text.length);
    expect(decodePart(part)).toBe(text);
    expect(decodePart(part, 1, 3)).toBe(text.slice(1, 3));
  });

  it("decodes a part longer than one call's worth of units", () => {
    const text = "\u00e9x".repeat(20_000) + "\u20ac";
    expect(decodePart(encodePart(text))).toBe(text);
  });

  it("draws the same lines and whole text as slicing the string, with pairs cut by line and part ends", () => {
    // Pairs straddle the 2,000-unit cut of a long line and parts' ends; one ends a line.
    const long = "a".repeat(1999) + "\ud83d\ude00" + "b".repeat(30);
    const plain = long + "\n\u00e9\u20ac\ud83d\ude00\n" + "c".repeat(60) + "\ud83d\ude00".repeat(40) + "\nz";
    const json = JSON.stringify([long.slice(3), "\u00e9\u20ac\ud83d\ude00", "\ud83d\ude00".repeat(40)]);
    for (const [text, format, shown] of [
      [plain, false, plain],
      [json, true, JSON.stringify(JSON.parse(json), null, 2)],
    ] as const) {
      for (const partChars of [text.length * 2, 50, 7]) {
        const layout = layoutText(text, format, undefined, partChars);
        expect(layout.pretty).toBe(format);
        const expected = Array.from(layout.offsets, (start, i) => {
          const line = shown.slice(start, i + 1 < layout.offsets.length ? layout.offsets[i + 1] : shown.length);
          return line.endsWith("\n") ? line.slice(0, -1) : line;
        });
        expect(Array.from(layout.offsets, (_, i) => bigLine(layout, i))).toEqual(expected);
        expect(bigText(layout)).toBe(shown);
      }
    }
    expect(bigLine(layoutText(plain, false), 0)).toBe("a".repeat(1999) + "\ud83d");
    expect(bigLine(layoutText(json, true), 1)).toBe('  "' + "a".repeat(1996) + "\ud83d");
  });

  it("gives a layout's memory up at once: the buffers are emptied and the view draws nothing from them", () => {
    const layout = layoutText('["x", "\u00e9", "\u20ac"]', true, undefined, 2);
    const parts = [...layout.parts] as PartText[];
    expect(parts.length).toBeGreaterThan(1);
    releaseParts(layout);
    for (const part of parts) expect(part.buffer.byteLength).toBe(0);
    expect(bigText(layout)).toBeNull();
    expect(bigLine(layout, 2)).toBe("");
    // Slices of the page's own text have nothing of their own to give up; the layout is done with all the same.
    const plain = layoutText("x\ny", false);
    releaseParts(plain);
    expect(bigText(plain)).toBeNull();
    // An empty text is still a text, not a released one.
    expect(bigText(layoutText("", false))).toBe("");
  });

  it("re-formats JSON when asked and keeps the text with the error otherwise", () => {
    const good = layoutText('{"a":[1]}', true);
    expect(good).toMatchObject({ pretty: true, error: null });
    expect(bigText(good)).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(good.offsets).toHaveLength(5);
    // Long numbers keep their digits.
    expect(bigText(layoutText("[12345678901234567890, 1.5]", true))).toBe("[\n  12345678901234567890,\n  1.5\n]");
    const bad = layoutText('{"a":', true);
    expect(bad.pretty).toBe(false);
    expect(bigText(bad)).toBe('{"a":');
    expect(bad.error).toMatch(/^SyntaxError: /);
    expect(RESPONSE_TEXTS.notJson(bad.error!)).not.toContain("SyntaxError");
  });
});

describe("re-indenting big JSON", () => {
  it("prints like JSON.stringify with two spaces, but keeps numbers and escapes as written", () => {
    const doc = { a: [1, { b: "x\\\"y", "k\"": 0 }, [], {}], c: null, d: true, e: -1.25 };
    expect(reindentJson(JSON.stringify(doc))).toBe(JSON.stringify(doc, null, 2));
    expect(reindentJson(' [ 12345678901234567890123 , 1.0, -2E+5 ] ')).toBe("[\n  12345678901234567890123,\n  1.0,\n  -2E+5\n]");
    expect(reindentJson("[ ]")).toBe("[]");
  });

  it.each([
    ['{"a": 1'],
    ["[1]]"],
    ["[1}"],
    ['["abc'],
    ["[nope]"],
    ["[1 2]"],
    ['{"a" 1}'],
    ["{1: 2}"],
    ["[1,]"],
    [""],
  ])("rejects %j", (text) => {
    expect(() => reindentJson(text)).toThrow(/JSON/);
  });
});

describe("presentation", () => {
  it("sends a 2 MiB JSON body over a 1 MB limit to the big path without formatting", () => {
    const body = "[" + "1,".repeat(MIB) + "1]";
    expect(choosePresentation(response({ bodyText: body }), "", 1)).toEqual({ kind: "big", json: true, formatByDefault: false });
    expect(choosePresentation(response({ bodyText: body }), "", 10)).toEqual({ kind: "big", json: true, formatByDefault: true });
    expect(choosePresentation(response({ bodyText: body }), "$[0]", 1)).toEqual({ kind: "lines" });
    expect(RESPONSE_TEXTS.large("2.0 MB")).toBe("Large response (2.0 MB), shown as raw text so it stays fast.");
  });

  it.each([
    [null, '  \n\t[1]', true],
    [null, " ".repeat(5000) + '{"a":1}', true], // blanks run past the first slice looked at
    [null, " ".repeat(4096) + "x{", false],
    [null, "\u00a0{}", true], // JavaScript's blanks, as trimStart has them
    [null, "", false],
    [null, "<html>", false],
    ["application/problem+json", "oops", true],
  ])("counts a %s body %j as JSON: %s", (contentType, bodyText, expected) => {
    expect(isJsonResponse({ contentType, bodyText })).toBe(expected);
  });

  it("shows images from a data URL and other binary bodies as a line", () => {
    const image = response({ bodyText: null, bodyBase64: "iVBORw0K", contentType: "image/png", decodedBytes: 6 });
    expect(choosePresentation(image, "", 10)).toEqual({ kind: "image", src: "data:image/png;base64,iVBORw0K" });
    const zip = response({ bodyText: null, bodyBase64: "UEsD", contentType: null, decodedBytes: 2048 });
    expect(choosePresentation(zip, "", 10)).toEqual({
      kind: "binary",
      text: "Binary response, 2.0 KB (unknown type). Use Save to keep it.",
    });
  });

  it("notes a connection without DNS and TLS and lays out the bars", () => {
    const timing: Timing = { dnsUs: null, connectUs: 1000, tlsUs: null, sendUs: 10, ttfbUs: 8990, downloadUs: null, totalUs: 10_000 };
    expect(connectionNote(timing)).toBe("New connection · no DNS (IP), no TLS (http)");
    expect(connectionNote({ ...timing, dnsUs: 5, tlsUs: 5 })).toBe("New connection");
    const bars = timingBars(timing);
    expect(bars.map((b) => [b.key, +b.left.toFixed(6), +b.width.toFixed(6)])).toEqual([
      ["connect", 0, 10],
      ["send", 10, 0.4],
      ["ttfb", 10.1, 89.9],
    ]);
    expect(timingScale(2_000_000)).toEqual(["0 ms", "500 ms", "1.00 s", "1.50 s", "2.00 s"]);
  });

  it.each([
    ["Get user", "application/json; charset=utf-8", "Get user.json"],
    ["", "text/html", "response.html"],
    [null, "text/plain;charset=utf-8", "response.plain"],
    ["x", null, "x.txt"],
  ])("names the saved file for %s / %s", (name, type, expected) => {
    expect(saveFileName(name, response({ contentType: type, bodyText: "hello" }))).toBe(expected);
  });

  it("summarises GraphQL errors, marks partial data and caps the list at 20", () => {
    const errors = Array.from({ length: 25 }, (_, i) => ({ message: i === 0 ? "" : `bad ${i}`, path: ["a", i], locations: [{ line: 2, column: 3 }], extensions: { code: "E" } }));
    const summary = graphqlErrors(JSON.stringify({ data: { a: null }, errors }))!;
    expect(summary.count).toBe(25);
    expect(summary.partial).toBe(true);
    expect(summary.errors).toHaveLength(20);
    expect(summary.errors[0]).toEqual({ message: "Unknown error", code: "E", path: "a.0", locations: [{ line: 2, column: 3 }] });
    expect(RESPONSE_TEXTS.gqlHeading(25, true)).toBe("25 GraphQL errors · partial data below");
    expect(graphqlErrors('{"data": {}}')).toBeNull();
    expect(graphqlErrors('{"errors": "nope"}')).toBeNull();
  });

  it("reads cookies with their flags and builds the Cookie header", () => {
    const rows = cookieRows([
      { name: "Set-Cookie", value: "sid=abc; Path=/app; Secure; HttpOnly; SameSite=Lax" },
      { name: "set-cookie", value: "theme=dark" },
      { name: "Content-Type", value: "text/plain" },
    ]);
    expect(rows).toEqual([
      { name: "sid", value: "abc", path: "/app", flags: "Secure · HttpOnly · SameSite=Lax" },
      { name: "theme", value: "dark", path: "/", flags: "" },
    ]);
    expect(cookieHeader(rows)).toBe("Cookie: sid=abc; theme=dark");
  });

  it("builds references from the ref name or the file name", () => {
    expect(referenceText({ refName: "login" }, "auth/Log in.http", "$.token")).toBe("{{login.response.body.$.token}}");
    expect(referenceText({ refName: null }, "auth/me.http", "$.id")).toBe("{{me.response.body.$.id}}");
  });

  it("sizes lines and the gutter from the code size and line count", () => {
    expect(lineHeight(10)).toBe(18);
    expect(lineHeight(12.5)).toBe(20);
    expect(gutterWidth(99)).toBe(44);
    expect(gutterWidth(1_000_000)).toBe(78);
  });
});

describe("the columns a long row of a big body draws", () => {
  // 8 px characters, a 600 px box: 75 columns show, 100 more are drawn either side.
  it.each([
    ["a short row whole", 150, 0, { start: 0, end: 150 }],
    ["a long row from its start", 2000, 0, { start: 0, end: 175 }],
    ["a long row scrolled across", 2000, 8000, { start: 900, end: 1175 }],
    ["a long row scrolled to its end", 2000, 15700, { start: 1862, end: 2000 }],
    ["a row shorter than the scroll", 300, 8000, { start: 300, end: 300 }],
  ])("%s", (_, length, left, window) => {
    expect(columnWindow(length, left, 600, 8)).toEqual(window);
  });

  it("draws the visible columns only before the first paint", () => {
    expect(columnWindow(2000, 8000, 600, 8, 0)).toEqual({ start: 1000, end: 1075 });
    expect(columnWindow(150, 0, 600, 8, 0)).toEqual({ start: 0, end: 150 });
  });

  it("places only text of one advance per character by its index", () => {
    expect(ONE_ADVANCE.test('{"a":[1,2], "b": "x y"}')).toBe(true);
    for (const text of ["tab\there", "café", "日本", "😀"]) expect(ONE_ADVANCE.test(text)).toBe(false);
  });
});

import { describe, expect, it } from "vitest";
import type { RequestSpec } from "../../src/common/model";
import {
  appendStep,
  customMethod,
  editorTabs,
  isCurlCommand,
  isGoodRefName,
  messageCount,
  paramsOf,
  problemPlace,
  refNameFrom,
  requestKind,
  withParams,
} from "../../src/editor/model";
import { splitMessages } from "../../src/kinds/websocket";

describe("Params ⇄ URL", () => {
  it("reads repeated and empty keys and writes empty values back bare", () => {
    const url = "https://x/p?a&b=&a=2#frag";
    expect(paramsOf(url).map((p) => [p.name, p.value])).toEqual([["a", ""], ["b", ""], ["a", "2"]]);
    expect(withParams(url, paramsOf(url))).toBe("https://x/p?a&b&a=2#frag");
  });

  it("changes only the query and keeps the hash last", () => {
    const url = "{{base}}/items?page=1&q={{term}}#top";
    const params = paramsOf(url).map((p) => (p.name === "page" ? { ...p, value: "2" } : p));
    expect(withParams(url, params)).toBe("{{base}}/items?page=2&q={{term}}#top");
    expect(withParams(url, [])).toBe("{{base}}/items#top");
    expect(withParams("https://x", [{ name: "n", value: "a b%20" }])).toBe("https://x?n=a b%20");
  });

  it("leaves out rows with neither name nor value", () => {
    expect(withParams("https://x?a=1", [{ name: "a", value: "1" }, { name: "", value: "" }])).toBe("https://x?a=1");
  });
});

describe("request bar", () => {
  it.each([
    ["report", "REPORT"],
    ["  propfind ", "PROPFIND"],
    ["   ", null],
  ])("custom method %j", (text, method) => {
    expect(customMethod(text)).toBe(method);
  });

  it.each([
    ["curl https://x", true],
    ["  \n curl\t-X POST", true],
    ["curling https://x", false],
    ["curl", false],
    ["https://x curl y", false],
  ])("pasting %j replaces the request: %s", (text, curl) => {
    expect(isCurlCommand(text)).toBe(curl);
  });

  it.each([
    [{ method: "grpc", url: "" }, "grpc"],
    [{ method: "WebSocket", url: "" }, "websocket"],
    [{ method: "sse", url: "" }, "sse"],
    [{ method: "POST", url: "", headers: [{ name: "X-Request-Type", value: "GraphQL" }] }, "graphql"],
    [{ method: "POST", url: "", headers: [{ name: "X-Request-Type", value: "graphql", enabled: false }] }, "http"],
  ] as [RequestSpec, string][])("kind of %j", (spec, kind) => {
    expect(requestKind(spec)).toBe(kind);
  });
});

describe("editor tabs", () => {
  it("counts params, named enabled headers, enabled assertions and marks body and scripts", () => {
    const spec: RequestSpec = {
      method: "POST",
      url: "https://x?a=1&b",
      headers: [{ name: "A", value: "1" }, { name: " ", value: "2" }, { name: "C", value: "3", enabled: false }],
      body: "{}",
      asserts: [{ target: "status", op: "==", value: "200" }, { target: "body", op: "exists", enabled: false }],
      preScript: "  ",
      postScript: "test()",
    };
    expect(editorTabs(spec).map((t) => [t.id, t.label, t.count, t.dot])).toEqual([
      ["params", "Params", 2, false],
      ["headers", "Headers", 1, false],
      ["body", "Body", null, true],
      ["auth", "Auth", null, false],
      ["asserts", "Assert", 1, false],
      ["scripts", "Scripts", null, true],
    ]);
    const blank = editorTabs({ method: "GET", url: "https://x", body: "  " });
    expect(blank.map((t) => [t.count, t.dot])).toEqual([[null, false], [null, false], [null, false], [null, false], [null, false], [null, false]]);
    // Text after a long run of white space still counts.
    expect(editorTabs({ method: "POST", url: "", body: " \n".repeat(200) + "x" })[2].dot).toBe(true);
    expect(editorTabs({ method: "POST", url: "", body: " \n".repeat(200) })[2].dot).toBe(false);
  });

  it.each([
    ["GRAPHQL", "Query"],
    ["WEBSOCKET", "Messages"],
    ["GRPC", "Message"],
    ["GET", "Body"],
  ])("the body tab of %s is %s", (method, label) => {
    expect(editorTabs({ method, url: "" })[2].label).toBe(label);
  });
});

describe("WebSocket message script", () => {
  it("counts messages and wait steps; a separator line with other text is message text", () => {
    const script = "a\n===\nb\n=== Wait-For-Server\nc";
    expect(messageCount(script)).toBe(3);
    expect(splitMessages(script).filter((s) => s.type === "waitForServer")).toHaveLength(1);
    expect(splitMessages("a\n=== other\nb")).toEqual([{ type: "send", text: "a\n=== other\nb" }]);
    const tab = editorTabs({ method: "WEBSOCKET", url: "", body: script })[2];
    expect([tab.label, tab.count, tab.dot]).toEqual(["Messages", 3, true]);
  });

  it.each([
    ["", "=== wait-for-server", "=== wait-for-server\n"],
    ["{}  \n\n", "===", "{}\n===\n"],
    ["a", "=== wait-for-server", "a\n=== wait-for-server\n"],
  ])("appending to %j", (script, line, result) => {
    expect(appendStep(script, line)).toBe(result);
  });
});

describe("reference name", () => {
  it.each([
    ["  log in ", "login", true],
    ["", null, false],
    [" \t", null, false],
    ["_a-1", "_a-1", true],
    ["1abc", "1abc", false],
    ["a.b", "a.b", false],
  ])("%j stores %j", (text, stored, good) => {
    expect(refNameFrom(text)).toBe(stored);
    if (stored !== null) expect(isGoodRefName(stored)).toBe(good);
  });
});

describe("where a refused save is shown", () => {
  it.each([
    ["Can't save the request: its URL holds a line break", "request"],
    ["Can't save the request: its method holds a line break", "request"],
    ["Can't save the request: its @name holds a line break", "refName"],
    ["Can't save the request: its value of the header X-A holds a line break", "headers"],
    ["Can't save the request: its auth setting token holds a line break", "auth"],
    ["Can't save the request: its assertion holds a line break", "asserts"],
    ['Can\'t save the request: its pre-request script holds "%}", which would end the script early', "scripts"],
    ['Can\'t save the request: a line of its body begins with "###", which would start another request', "body"],
  ])("%s", (message, place) => {
    expect(problemPlace(message)).toBe(place);
  });
});

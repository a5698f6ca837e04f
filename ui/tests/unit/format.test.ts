import { describe, expect, it } from "vitest";
import {
  envColour,
  firstSolid,
  formatBytes,
  formatMicros,
  formatMillis,
  headerValue,
  isBlank,
  joinQuery,
  methodClass,
  methodLabel,
  newId,
  parseSetCookies,
  setHeader,
  splitQuery,
  statusClass,
} from "../../src/spine/format";

const kv = (name: string, value: string, enabled = true) => ({ name, value, enabled });

describe("formatters", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 104858, "5.1 MB"],
    [1073741824, "1.00 GB"],
    [3.5 * 1073741824, "3.50 GB"],
  ])("formatBytes(%s) is %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [null, "–"],
    [undefined, "–"],
    [0, "<1 ms"],
    [999, "<1 ms"],
    [1000, "1 ms"],
    [48_499, "48 ms"],
    [999_999, "1000 ms"],
    [1_000_000, "1.00 s"],
    [12_345_678, "12.35 s"],
  ])("formatMicros(%s) is %s", (us, text) => expect(formatMicros(us)).toBe(text));

  it.each([
    [0, "0 ms"],
    [12.6, "13 ms"],
    [999, "999 ms"],
    [1000, "1.00 s"],
    [65_432, "65.43 s"],
  ])("formatMillis(%s) is %s", (ms, text) => expect(formatMillis(ms)).toBe(text));

  it.each([
    [200, "p-ok"],
    [299, "p-ok"],
    [301, "p-info"],
    [404, "p-warn"],
    [500, "p-err"],
    [0, "p-ok"],
  ])("statusClass(%s) is %s", (status, cls) => expect(statusClass(status)).toBe(cls));

  it.each([
    [undefined, "GET", "m-GET"],
    ["post", "POST", "m-POST"],
    ["DELETE", "DEL", "m-DEL"],
    ["OPTIONS", "OPT", "m-OPT"],
    ["GraphQL", "GQL", "m-GQL"],
    ["WEBSOCKET", "WS", "m-WS"],
    ["GRPC", "RPC", "m-GRPC"],
    ["SSE", "SSE", "m-SSE"],
    ["HEAD", "HEAD", "m-OPT"],
    ["patch", "PATCH", "m-PATCH"],
  ])("method %s shows as %s (%s)", (method, label, cls) => {
    expect(methodLabel(method)).toBe(label);
    expect(methodClass(method)).toBe(cls);
  });

  it.each([
    [null, "var(--line)"],
    ["Production", "var(--err)"],
    ["live", "var(--err)"],
    ["staging", "var(--warn)"],
    ["QA-2", "var(--warn)"],
    ["local", "var(--muted)"],
    ["dev", "var(--muted)"],
    ["sandbox", "var(--info)"],
  ])("environment %s is coloured %s", (name, colour) => expect(envColour(name)).toBe(colour));

  it("gives ids of 8 base-36 characters", () => {
    const ids = new Set(Array.from({ length: 200 }, newId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]{8}$/);
  });
});

describe("white space", () => {
  // The same answer as trimming, also past the start that is read first.
  it.each([
    [null, ""],
    ["", ""],
    [" \n\t\r", ""],
    ["\u00a0\u2028x", "x"],
    [" ".repeat(300) + "{", "{"],
    [" \n".repeat(300), ""],
  ])("finds the first character of %j that is not white space: %j", (text, first) => {
    expect(firstSolid(text)).toBe(first);
    expect(isBlank(text)).toBe((text ?? "").trim() === "");
  });
});

describe("headers", () => {
  const headers = [kv("Accept", "text/html", false), kv("accept", "application/json"), kv("X-A", "1")];

  it("reads the first enabled header of a name, whatever its case", () => {
    expect(headerValue(headers, "ACCEPT")).toBe("application/json");
    expect(headerValue(headers, "Missing")).toBeNull();
  });

  it.each([
    ["replaces the first and enables it", "accept", "*/*", [kv("Accept", "*/*"), kv("accept", "application/json"), kv("X-A", "1")]],
    ["appends a new one", "X-B", "2", [...headers, kv("X-B", "2")]],
    ["removes the first with null", "ACCEPT", null, [kv("accept", "application/json"), kv("X-A", "1")]],
    ["removes nothing when absent", "X-Z", null, headers],
  ])("setHeader %s", (_name, name, value, expected) => {
    expect(setHeader(headers, name, value)).toEqual(expected);
    expect(headers).toHaveLength(3);
  });

  it("parses set-cookie headers with their attributes", () => {
    expect(
      parseSetCookies([
        kv("Set-Cookie", "sid=a=b; Path=/; HttpOnly; SameSite=Lax"),
        kv("set-cookie", "flag"),
        kv("Content-Type", "x"),
      ]),
    ).toEqual([
      { name: "sid", value: "a=b", attributes: { path: "/", httponly: "true", samesite: "Lax" } },
      { name: "flag", value: "", attributes: {} },
    ]);
  });
});

describe("query strings", () => {
  it.each([
    ["http://h/p", "http://h/p", [], ""],
    ["http://h/p?a=1&&b&c=x=y#top?q=1", "http://h/p", [kv("a", "1"), kv("b", ""), kv("c", "x=y")], "#top?q=1"],
    ["{{base}}/s?q={{term}}%20x", "{{base}}/s", [kv("q", "{{term}}%20x")], ""],
  ])("splits %s", (url, base, params, hash) => expect(splitQuery(url)).toEqual({ base, params, hash }));

  it("joins enabled parameters that have a name or a value", () => {
    const params = [kv("a", "1"), kv("flag", ""), kv("off", "x", false), kv("", ""), kv("", "v")];
    expect(joinQuery("http://h/p", params, "#f")).toBe("http://h/p?a=1&flag&=v#f");
    expect(joinQuery("http://h/p", [kv("off", "x", false)])).toBe("http://h/p");
  });

  it("gives back the URL it split", () => {
    for (const url of ["http://h/p?a=1&b=2#x", "http://h/?only"]) {
      const { base, params, hash } = splitQuery(url);
      expect(joinQuery(base, params, hash)).toBe(url);
    }
  });
});

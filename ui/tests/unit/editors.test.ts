import { describe, expect, it } from "vitest";
import { applyRowOp, fromBulk, rowsToVariables, toBulk } from "../../src/tables/rows";
import {
  addFileLine,
  baseFolder,
  changeBodyType,
  detectBodyType,
  formatJsonBody,
  hasFileLines,
  isJsonBody,
  relativePath,
} from "../../src/body/model";
import {
  authType,
  basicParts,
  bearerToken,
  changeAuthType,
  setBasicParts,
  tokenLine,
  visibleFields,
} from "../../src/auth/model";
import { AUTH_TEXTS } from "../../src/auth/texts";
import { scriptFile, scriptRows } from "../../src/scripts/model";
import { folderSettingsOf } from "../../src/folder/model";

const kv = (name: string, value: string, enabled = true) => ({ name, value, enabled });

describe("bulk text", () => {
  it("writes rows as lines, disabled rows with a leading #", () => {
    expect(toBulk([kv("Accept", "*/*"), kv("X-Debug", "1", false)])).toBe("Accept: */*\n# X-Debug: 1");
  });

  it.each([
    ["# X-Debug: 1", [kv("X-Debug", "1", false)]],
    ["Accept", [kv("Accept", "")]],
    ["\n  \nA: 1\n\n", [kv("A", "1")]],
    ["Location: http://x.test:8080/a", [kv("Location", "http://x.test:8080/a")]],
    ["#Off:  spaced  ", [kv("Off", "spaced", false)]],
    ["  # : v", [kv("", "v", false)]],
  ])("reads %j", (text, rows) => {
    expect(fromBulk(text)).toEqual(rows);
  });

  it("survives a round trip", () => {
    const rows = [kv("A", "1"), kv("B", "x: y", false), kv("C", "")];
    expect(fromBulk(toBulk(rows))).toEqual(rows);
  });
});

describe("row operations", () => {
  const rows = [kv("a", "1"), kv("b", "2"), kv("c", "3")];
  it.each([
    ["toggle", 1, ["a", "b", "c"], [true, false, true]],
    ["duplicate", 0, ["a", "a", "b", "c"], [true, true, true, true]],
    ["up", 0, ["a", "b", "c"], [true, true, true]],
    ["up", 2, ["a", "c", "b"], [true, true, true]],
    ["down", 2, ["a", "b", "c"], [true, true, true]],
    ["delete", 1, ["a", "c"], [true, true]],
  ] as const)("%s row %i", (op, index, names, enabled) => {
    const next = applyRowOp(rows, index, op);
    expect(next.map((r) => r.name)).toEqual(names);
    expect(next.map((r) => r.enabled !== false)).toEqual(enabled);
    expect(rows.map((r) => r.name)).toEqual(["a", "b", "c"]);
  });

  it("turns folder variable rows into a map: blank names dropped, trimmed, later wins", () => {
    expect(rowsToVariables([kv(" host ", "a"), kv("  ", "lost"), kv("token", "t"), kv("host", "b")])).toEqual({
      host: "b",
      token: "t",
    });
  });
});

describe("body type", () => {
  it.each([
    [null, "application/json", "none"],
    ["a=1", "application/vnd.api+json; charset=utf-8", "json"],
    ["a=1", "Application/X-WWW-Form-Urlencoded", "form"],
    ["<a/>", "text/xml", "xml"],
    ["{}", "text/plain", "text"],
    ["  [1]", null, "json"],
    ["\n{\"a\":1}", null, "json"],
    ["hello", null, "text"],
    ["", null, "text"],
    // Past the start the type is read from, the whole text is looked at.
    [" ".repeat(300) + "\n[1]", null, "json"],
    [" \n".repeat(300), null, "text"],
  ])("body %j with Content-Type %j is %s", (body, contentType, type) => {
    expect(detectBodyType(body, contentType)).toBe(type);
  });

  it("switching JSON to Form keeps the text and sets the form Content-Type", () => {
    const next = changeBodyType([kv("content-type", "application/json"), kv("Accept", "*/*")], '{"a":1}', "form");
    expect(next.body).toBe('{"a":1}');
    expect(next.headers).toEqual([kv("content-type", "application/x-www-form-urlencoded"), kv("Accept", "*/*")]);
  });

  it("switching to None drops the body and the header; a missing JSON body gets an empty object", () => {
    expect(changeBodyType([kv("Content-Type", "text/plain")], "x", "none")).toEqual({ headers: [], body: null });
    expect(changeBodyType([], null, "json")).toEqual({
      headers: [kv("Content-Type", "application/json")],
      body: "{\n  \n}",
    });
    expect(changeBodyType([], null, "xml").body).toBe("");
  });
});

describe("JSON formatting with templates", () => {
  it("restores a bare template and one inside a string, indented by two", () => {
    expect(formatJsonBody('{"id":{{id}},"name":"Mr {{name}}!","n":[1,{{count}}]}')).toBe(
      '{\n  "id": {{id}},\n  "name": "Mr {{name}}!",\n  "n": [\n    1,\n    {{count}}\n  ]\n}',
    );
  });

  it.each([
    ['{"a":"x\\"{{y}}"}', '{\n  "a": "x\\"{{y}}"\n}'],
    ['{"a":"{{ $uuid }}"}', '{\n  "a": "{{ $uuid }}"\n}'],
    ['{"t":"__CV_IN_0__","v":{{v}}}', '{\n  "t": "__CV_IN_0__",\n  "v": {{v}}\n}'],
    ['{"a":"{{open"}', '{\n  "a": "{{open"\n}'],
    ['{"a":"\\\\","b":{{b}}}', '{\n  "a": "\\\\",\n  "b": {{b}}\n}'],
    ['{"a":"{{{x}}}"}', '{\n  "a": "{{{x}}}"\n}'],
    ['[{{a}},{{{b}}]', "[\n  {{a}},\n  {{{b}}\n]"],
  ])("keeps %s intact", (text, formatted) => {
    expect(formatJsonBody(text)).toBe(formatted);
    expect(isJsonBody(text)).toBe(true);
  });

  it.each(["{a:1}", '{"a":}', "", '{"a":{{x}} {{y}}}', '{"a":"x\\"}', '{"a":"x\\'])("%j is not valid JSON", (text) => {
    expect(formatJsonBody(text)).toBeNull();
    expect(isJsonBody(text)).toBe(false);
  });
});

describe("file lines", () => {
  it.each([
    ["/ws/api", "/ws/api/data.json", "./data.json"],
    ["/ws/api", "/ws/data.json", "../data.json"],
    ["/ws/api/v1", "/ws/other/f.bin", "../../other/f.bin"],
    ["/ws", "/ws/api/sub/f.txt", "./api/sub/f.txt"],
    ["/ws", "/tmp/f.txt", "/tmp/f.txt"],
  ])("from %s the file %s is %s", (base, file, rel) => {
    expect(relativePath(base, file)).toBe(rel);
  });

  it("bases paths on the request's folder, or the root for a top-level or unsaved request", () => {
    expect(baseFolder("/ws", "api/get.http")).toBe("/ws/api");
    expect(baseFolder("/ws", "get.http")).toBe("/ws");
    expect(baseFolder("/ws", null)).toBe("/ws");
  });

  it.each([
    [null, "< ./a.json"],
    ["  \n", "< ./a.json"],
    ["< ./old.json", "< ./a.json"],
    ["  <  ./old.json\n", "< ./a.json"],
    ["--b\nContent-Type: text/plain  \n\n", "--b\nContent-Type: text/plain\n< ./a.json"],
  ])("adding to %j", (body, next) => {
    expect(addFileLine(body, "< ./a.json")).toBe(next);
  });

  it.each([
    ["a\n  < ./x.bin", true],
    ["<./x.bin", false],
    ["<", false],
    [null, false],
    // Lines end at line feeds only: a carriage return does not start one.
    ["a\r< ./x.bin", false],
    // Lines holding "<" elsewhere are passed over, and the file line after them still counts.
    ["<a><b>1 < 2</b></a>\nx <  y\n\t<\t./x.bin\n<c/>", true],
    ["<a>\n< \n <\n1 < 2", false],
    ["a\n< ./last", true],
  ])("finds file lines in %j: %s", (body, found) => {
    expect(hasFileLines(body)).toBe(found);
  });
});

describe("auth type", () => {
  it.each([
    [[], null, true, "inherit"],
    [[], null, false, "none"],
    [[kv("authorization", "bearer abc")], null, true, "bearer"],
    [[kv("Authorization", "BASIC a:b")], null, true, "basic"],
    [[kv("Authorization", "Token x")], null, true, "custom"],
    [[kv("Authorization", "Bearer x", false)], null, true, "inherit"],
    [[kv("Authorization", "")], null, false, "none"],
    [[kv("Authorization", "Bearer x")], { kind: "aws", params: {} }, true, "aws"],
    [[kv("Authorization", "Bearer x")], { kind: "none", params: {} }, true, "none"],
    [[], { kind: "inherit", params: {} }, true, "inherit"],
  ])("%j with auth %j (inherit offered: %s) is %s", (headers, auth, offer, type) => {
    expect(authType(headers, auth, offer)).toBe(type);
  });

  it("reads the bearer token and the basic parts", () => {
    expect(bearerToken([kv("authorization", "bearer abc")])).toBe("abc");
    expect(basicParts([kv("Authorization", "Basic alice")])).toEqual({ username: "alice", password: "" });
    expect(basicParts([kv("Authorization", "Basic a:b:c")])).toEqual({ username: "a", password: "b:c" });
    expect(setBasicParts([kv("Authorization", "x", false)], "u", "p")).toEqual([kv("Authorization", "Basic u:p")]);
  });

  it("changes type on the header and the auth value", () => {
    const start = { headers: [kv("Accept", "*/*"), kv("authorization", "Token t", false)], auth: null };
    expect(changeAuthType(start, "bearer", true).headers).toEqual([kv("Accept", "*/*"), kv("authorization", "Bearer {{token}}")]);
    expect(changeAuthType(start, "custom", true).headers[1]).toEqual(kv("authorization", "Token "));
    expect(changeAuthType({ headers: [], auth: null }, "basic", true)).toEqual({
      headers: [kv("Authorization", "Basic {{username}}:{{password}}")],
      auth: null,
    });
    expect(changeAuthType(start, "none", true)).toEqual({ headers: [kv("Accept", "*/*")], auth: { kind: "none", params: {} } });
    expect(changeAuthType(start, "none", false).auth).toBeNull();
    expect(changeAuthType(start, "inherit", true)).toEqual({ headers: [kv("Accept", "*/*")], auth: null });
  });

  it("resets OAuth 2 params after a detour through another kind", () => {
    const defaults = { grant: "client_credentials", pkce: "true", client_auth: "body", token_in: "header" };
    const first = changeAuthType({ headers: [], auth: null }, "oauth2", true);
    expect(first.auth).toEqual({ kind: "oauth2", params: defaults });
    const edited = { ...first, auth: { kind: "oauth2", params: { ...defaults, client_id: "me" } } };
    expect(changeAuthType(edited, "oauth2", true).auth?.params.client_id).toBe("me");
    const apikey = changeAuthType(edited, "apikey", true);
    expect(apikey.auth).toEqual({ kind: "apikey", params: { in: "header" } });
    expect(changeAuthType(apikey, "oauth2", true).auth).toEqual({ kind: "oauth2", params: defaults });
  });

  it("shows the OAuth 2 fields of the current grant only", () => {
    const keys = (grant?: string) =>
      visibleFields({ kind: "oauth2", params: grant ? { grant } : {} }).map((f) => f.key);
    expect(keys()).not.toContain("auth_url");
    expect(keys("authorization_code")).toEqual(expect.arrayContaining(["auth_url", "redirect_port", "pkce"]));
    expect(keys("password")).toEqual(expect.arrayContaining(["username", "password"]));
    expect(keys("password")).not.toContain("refresh_token");
  });

  it.each([
    [{ hasToken: false, expiresAt: null, hasRefresh: true }, AUTH_TEXTS.noToken],
    [{ hasToken: true, expiresAt: null, hasRefresh: false }, "Token cached"],
    [{ hasToken: true, expiresAt: 1000 + 12 * 60 + 10, hasRefresh: true }, "Token cached, expires in 12 min, can refresh"],
    [{ hasToken: true, expiresAt: 1000, hasRefresh: false }, "Token cached, expired"],
  ])("token line for %j", (status, line) => {
    expect(tokenLine(status, 1_000_000, AUTH_TEXTS)).toBe(line);
  });
});

describe("scripts", () => {
  it.each([
    ["./check.js", "./check.js"],
    ["  ../lib/a.js \n", "../lib/a.js"],
    ["/abs/x.js", "/abs/x.js"],
    ["check.js", null],
    ["./a b.js", null],
    ["client.test('x', () => {})", null],
  ])("%j names the file %j", (text, file) => {
    expect(scriptFile(text)).toBe(file);
  });

  it("is as tall as its lines plus one, from 4 to 16 rows", () => {
    expect([scriptRows(""), scriptRows("a\nb\nc\nd"), scriptRows("x\n".repeat(40))]).toEqual([4, 5, 16]);
  });
});

describe("folder settings", () => {
  it("fills in what the folder does not set", () => {
    const blank = { headers: [], auth: null, variables: {}, preScript: null, postScript: null, docs: null };
    expect(folderSettingsOf(null)).toEqual(blank);
    expect(folderSettingsOf({ headers: null, variables: null } as never)).toEqual(blank);
    expect(folderSettingsOf({ docs: "notes", variables: { a: "1" } })).toEqual({ ...blank, docs: "notes", variables: { a: "1" } });
  });
});

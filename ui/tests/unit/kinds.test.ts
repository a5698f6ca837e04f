import { describe, expect, it } from "vitest";
import {
  buildGraphqlRequest,
  GRAPHQL_ACCEPT,
  graphqlErrors,
  isGraphql,
  joinGraphqlBody,
  listOperations,
  splitGraphqlBody,
} from "../../src/kinds/graphql";
import {
  callKind,
  exampleMessage,
  findMethod,
  grpcCallUrl,
  grpcStatusName,
  grpcurlCommand,
  messageCompletion,
  parseGrpcTarget,
  validateGrpcMessage,
} from "../../src/kinds/grpc";
import type { GrpcField, GrpcSchema } from "../../src/kinds/grpc";
import { maskForJsonCheck } from "../../src/kinds/json-check";
import { closeCodeNames, kindTexts } from "../../src/kinds/texts";
import {
  byteLength,
  closeLabel,
  exportLog,
  isSendableCloseCode,
  messagePreview,
  prettyJson,
  slugify,
  splitMessages,
  validateMessage,
  wsUrl,
} from "../../src/kinds/websocket";
import type { RequestSpec } from "../../src/common/model";

describe("GraphQL body", () => {
  it.each([
    ["query { me { id } }", { query: "query { me { id } }", variables: null }],
    ["query A {\n  me { id }\n}\n\n{\n  \"id\": 1\n}\n", { query: "query A {\n  me { id }\n}", variables: '{\n  "id": 1\n}' }],
    ["query {\r\n  a\r\n}\r\n\r\n{\"id\": {{id}}}  ", { query: "query {\n  a\n}", variables: '{"id": {{id}}}' }],
    ["query {\n\n  a\n\n  b { c }\n}", { query: "query {\n\n  a\n\n  b { c }\n}", variables: null }],
    ["query {\n  a\n}\n\n{\"a\": 1}\n\n{ b }", { query: "query {\n  a\n}\n\n{\"a\": 1}\n\n{ b }", variables: null }],
    ["{\"only\": 1}", { query: "{\"only\": 1}", variables: null }],
    ["", { query: "", variables: null }],
  ])("splits %j", (body, parts) => {
    expect(splitGraphqlBody(body)).toEqual(parts);
  });

  it("joins a query and its variables, leaving out empty ones, and splits back", () => {
    expect(joinGraphqlBody("query { a }  \n", '{"x": 1}')).toBe('query { a }\n\n{"x": 1}');
    expect(joinGraphqlBody("query { a }", " {} ")).toBe("query { a }");
    expect(joinGraphqlBody("query { a }", "  ")).toBe("query { a }");
    expect(joinGraphqlBody("query { a }", null)).toBe("query { a }");
    expect(splitGraphqlBody(joinGraphqlBody("query Q { a }", '{"x": {{x}}}'))).toEqual({
      query: "query Q { a }",
      variables: '{"x": {{x}}}',
    });
  });

  it("lists the top-level operations, skipping strings, comments and nested words", () => {
    const query = [
      "# query Commented { a }",
      'query First($s: String = "mutation Fake") { a(q: "query Nope") { query } }',
      '"""subscription InDoc"""',
      "mutation Second { b }",
      "query { anonymous }",
      "subscription\n  Third { c }",
      "fragment F on T { query }",
    ].join("\n");
    expect(listOperations(query)).toEqual([
      { kind: "query", name: "First" },
      { kind: "mutation", name: "Second" },
      { kind: "subscription", name: "Third" },
    ]);
  });

  it("recognises GraphQL by method or by an enabled x-request-type header", () => {
    expect(isGraphql({ method: "GRAPHQL", url: "" })).toBe(true);
    expect(isGraphql({ method: "POST", url: "", headers: [{ name: "X-Request-Type", value: " GraphQL " }] })).toBe(true);
    expect(isGraphql({ method: "POST", url: "", headers: [{ name: "x-request-type", value: "graphql", enabled: false }] })).toBe(false);
    expect(isGraphql({ method: "POST", url: "" })).toBe(false);
  });
});

describe("buildGraphqlRequest", () => {
  const twoOps = "query A { a }\nquery B { b }";

  it("puts a GET request's operation in the URL, using the first of several when none is named", () => {
    const spec: RequestSpec = {
      method: "GET",
      url: "https://api.test/graphql?x=1",
      headers: [{ name: "x-request-type", value: "graphql" }],
      body: `${twoOps}\n\n{"id": 5}`,
    };
    const built = buildGraphqlRequest(spec);
    const url = new URL(built.url);
    expect(url.searchParams.get("x")).toBe("1");
    expect(url.searchParams.get("query")).toBe(twoOps);
    expect(url.searchParams.get("variables")).toBe('{"id":5}');
    expect(url.searchParams.get("operationName")).toBe("A");
    expect(built.body).toBeNull();
    expect(built.headers).toEqual([{ name: "Accept", value: GRAPHQL_ACCEPT, enabled: true }]);
  });

  it("posts JSON for any other method, keeping a named operation and the user's headers", () => {
    const spec: RequestSpec = {
      method: "GRAPHQL",
      url: "https://api.test/graphql",
      operationName: "B",
      headers: [{ name: "accept", value: "application/json" }],
      body: twoOps,
    };
    const built = buildGraphqlRequest(spec);
    expect(built.method).toBe("POST");
    expect(built.body).toBe(JSON.stringify({ query: twoOps, variables: {}, operationName: "B" }, null, 2));
    expect(built.headers).toEqual([
      { name: "accept", value: "application/json" },
      { name: "Content-Type", value: "application/json", enabled: true },
    ]);
  });

  it("sends no operation name for a single operation or an undeclared name, and leaves other requests alone", () => {
    const built = buildGraphqlRequest({ method: "GRAPHQL", url: "", operationName: "Nope", body: "query A { a }" });
    expect(JSON.parse(built.body!)).toEqual({ query: "query A { a }", variables: {} });
    const plain: RequestSpec = { method: "POST", url: "https://x", body: "query { a }" };
    expect(buildGraphqlRequest(plain)).toBe(plain);
    const unparsable = buildGraphqlRequest({ method: "GET", url: "{{host}}/graphql", headers: [{ name: "x-request-type", value: "graphql" }], body: "{ a }" });
    expect(unparsable.url).toBe("{{host}}/graphql");
  });

  it("reads the errors of a GraphQL answer", () => {
    const body = JSON.stringify({
      data: null,
      errors: [
        { message: "Bad id", path: ["user", 0], locations: [{ line: 1, column: 3 }], extensions: { code: "BAD_USER_INPUT" } },
        { path: "not-a-list" },
        "odd",
      ],
    });
    expect(graphqlErrors(body)).toEqual([
      { message: "Bad id", path: ["user", 0], locations: [{ line: 1, column: 3 }], code: "BAD_USER_INPUT" },
      { message: kindTexts.unknownGraphqlError },
      { message: kindTexts.unknownGraphqlError },
    ]);
    expect(graphqlErrors('{"data": {"errors": 1}}')).toEqual([]);
    expect(graphqlErrors('{"errors": [')).toEqual([]);
    expect(graphqlErrors(" ".repeat(200_000) + '{"errors": [{"message": "late"}]}')).toEqual([]);
  });
});

describe("maskForJsonCheck", () => {
  it("turns single-line templates outside strings into a padded 0", () => {
    expect(maskForJsonCheck('{"a": {{id}}, "b": "{{x}}", "c": {{\n}}}')).toBe('{"a": 0     , "b": "{{x}}", "c": {{\n}}}');
    expect(maskForJsonCheck('{"q": "say \\"{{hi}}\\"", "n": {{n}}}')).toBe('{"q": "say \\"{{hi}}\\"", "n": 0    }');
  });
});

describe("WebSocket message script", () => {
  it.each([
    ["hello", [{ type: "send", text: "hello" }]],
    ["one\n=== wait-for-server\ntwo", [{ type: "send", text: "one" }, { type: "waitForServer" }, { type: "send", text: "two" }]],
    ["a\n===\n\n===  \nb\r\n=====WAIT-FOR-SERVER\r\n", [{ type: "send", text: "a" }, { type: "send", text: "b" }, { type: "waitForServer" }]],
    ['{\n  "x": 1\n}\n=== not a separator\nmore', [{ type: "send", text: '{\n  "x": 1\n}\n=== not a separator\nmore' }]],
    ["  === indented\nx", [{ type: "send", text: "=== indented\nx" }]],
    ["", []],
  ])("%j", (body, steps) => {
    expect(splitMessages(body)).toEqual(steps);
  });
});

describe("WebSocket helpers", () => {
  it.each([
    ["wss://a.test/x", "wss://a.test/x"],
    ["  WS://a.test ", "WS://a.test"],
    ["https://a.test/s", "wss://a.test/s"],
    ["HTTP://a.test/s", "ws://a.test/s"],
    ["localhost:8080/socket", "ws://localhost:8080/socket"],
    ["127.0.0.1:9000", "ws://127.0.0.1:9000"],
    ["app.localhost/x", "ws://app.localhost/x"],
    ["[::1]:80/x", "ws://[::1]:80/x"],
    ["echo.example.com/ws", "wss://echo.example.com/ws"],
  ])("wsUrl(%j)", (text, url) => expect(wsUrl(text)).toBe(url));

  it.each([
    [null, kindTexts.noCloseCode],
    [1000, `1000 ${closeCodeNames[1000]}`],
    [1015, `1015 ${closeCodeNames[1015]}`],
    [1004, "1004"],
    [3001, "3001"],
    [4001, `4001 ${kindTexts.applicationCode}`],
  ])("closeLabel(%j)", (code, label) => expect(closeLabel(code)).toBe(label));

  it("accepts 1000 and 3000 to 4999 as close codes to send", () => {
    expect([999, 1000, 1001, 2999, 3000, 4999, 5000].filter(isSendableCloseCode)).toEqual([1000, 3000, 4999]);
  });

  it.each([
    ['{"a": {{n}}}', "json", null],
    ['{"a": "{{s}}"}', "json", null],
    ["{a:1}", "json", "error"],
    ["aGVs bG8=", "binary", null],
    ["aGVsbA==", "binary", null],
    ["aGVsbA===", "binary", kindTexts.binaryAsBase64],
    ["abc", "binary", kindTexts.binaryAsBase64],
    ["not base64!", "binary", kindTexts.binaryAsBase64],
    ["{{payload}}", "binary", null],
    ["anything {", "text", null],
  ] as const)("validateMessage(%j, %s)", (text, format, result) => {
    const problem = validateMessage(text, format);
    if (result === "error") expect(problem).toMatch(/^Not valid JSON: /);
    else expect(problem).toBe(result);
  });

  it("previews messages compactly on one line and cuts long ones", () => {
    expect(messagePreview('{\n  "a": [1, 2]\n}')).toBe('{"a":[1,2]}');
    expect(messagePreview("line one\r\nline two\nthree")).toBe("line one ⏎ line two ⏎ three");
    expect(messagePreview("x".repeat(10), 4)).toBe("xxxx…");
    expect(messagePreview("[not json")).toBe("[not json");
  });

  it("pretty-prints JSON objects and arrays only", () => {
    expect(prettyJson(' {"a":1} ')).toBe('{\n  "a": 1\n}');
    expect(prettyJson("42")).toBeNull();
    expect(prettyJson("{nope")).toBeNull();
  });

  it("measures UTF-8 bytes and makes slugs", () => {
    expect(byteLength("aé😀")).toBe(1 + 2 + 4);
    expect(slugify("  My   socket \t log ")).toBe("My-socket-log");
  });

  it("exports one JSON line per log entry with only the fields that apply", () => {
    const text = exportLog([
      { id: 1, kind: "open", at: 0, code: 101, text: "Connected" },
      { id: 2, kind: "message", dir: "out", binary: false, data: "hi", size: 2, at: 1000, code: null, text: "" },
    ]);
    expect(text.split("\n").map((line) => JSON.parse(line))).toEqual([
      { at: "1970-01-01T00:00:00.000Z", kind: "open", code: 101, text: "Connected" },
      { at: "1970-01-01T00:00:01.000Z", kind: "message", dir: "out", binary: false, size: 2, data: "hi" },
    ]);
  });
});

describe("gRPC targets", () => {
  it.each([
    ["grpcs://api.test:50051/pkg.v1.Users/Get", { tls: true, host: "api.test", port: 50051, service: "pkg.v1.Users", method: "Get" }],
    ["  HTTPS://api.test/a.S/M/ ", { tls: true, host: "api.test", port: 443, service: "a.S", method: "M" }],
    ["grpc://localhost", { tls: false, host: "localhost", port: 80, service: "", method: "" }],
    ["http://h:8080/", { tls: false, host: "h", port: 8080, service: "", method: "" }],
    ["h:9/a/b/C", { tls: false, host: "h", port: 9, service: "a/b", method: "C" }],
    ["grpc://[::1]:50051/s.S/M", { tls: false, host: "::1", port: 50051, service: "s.S", method: "M" }],
    ["grpcs://[fe80::1]/s.S/M", { tls: true, host: "fe80::1", port: 443, service: "s.S", method: "M" }],
  ])("%j", (url, target) => {
    expect(parseGrpcTarget(url)).toEqual(target);
  });

  it.each(["ftp://h/s/M", "grpc:///s/M", "grpc://h:port/s/M", "grpc://h:/s/M", "grpc://h/Only", ""])("%j is no target", (url) => {
    expect(parseGrpcTarget(url)).toBeNull();
  });

  it("builds call URLs and names statuses and call kinds", () => {
    expect(grpcCallUrl("grpcs://h:1/old.S/Old", "new.S", "M")).toBe("grpcs://h:1/new.S/M");
    expect(grpcCallUrl("h:1", "s.S", "M")).toBe("h:1/s.S/M");
    expect([0, 4, 16, 17].map(grpcStatusName)).toEqual(["OK", "DEADLINE_EXCEEDED", "UNAUTHENTICATED", "CODE_17"]);
    const kinds = [[false, false], [false, true], [true, false], [true, true]].map(([clientStreaming, serverStreaming]) =>
      callKind({ clientStreaming, serverStreaming }),
    );
    expect(kinds).toEqual(["unary", "server", "client", "bidi"]);
  });
});

const field = (name: string, kind: string, extra: Partial<GrpcField> = {}): GrpcField => ({
  name,
  protoName: name.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase()),
  kind,
  typeName: null,
  repeated: false,
  map: false,
  oneof: null,
  ...extra,
});

const schema: GrpcSchema = {
  services: [{ name: "shop.Orders", methods: [{ name: "Place", input: "shop.Order", output: "shop.Order", clientStreaming: false, serverStreaming: true }] }],
  messages: {
    "shop.Order": {
      fields: [
        field("id", "int64"),
        field("note", "string"),
        field("paid", "bool"),
        field("count", "int32"),
        field("status", "enum", { typeName: "shop.Status" }),
        field("lines", "message", { typeName: "shop.Line", repeated: true }),
        field("labels", "map<string, string>", { map: true }),
        field("card", "string", { oneof: "payment" }),
        field("cash", "bool", { oneof: "payment" }),
        field("voucher", "message", { typeName: "shop.Line", oneof: "payment" }),
        field("createdAt", "message", { typeName: "google.protobuf.Timestamp" }),
        field("extra", "message", { typeName: "google.protobuf.Struct" }),
        field("limit", "message", { typeName: "google.protobuf.DoubleValue" }),
        field("parent", "message", { typeName: "shop.Order" }),
      ],
    },
    "shop.Line": { fields: [field("sku", "string"), field("status", "enum", { typeName: "shop.Status", repeated: true })] },
    "google.protobuf.Struct": { fields: [field("fields", "map<string, message>", { map: true })] },
  },
  enums: { "shop.Status": ["NEW", "PAID"] },
};

describe("gRPC schema helpers", () => {
  it("finds methods", () => {
    expect(findMethod(schema, "shop.Orders", "Place")?.serverStreaming).toBe(true);
    expect(findMethod(schema, "shop.Orders", "Nope")).toBeNull();
    expect(findMethod(schema, "nope", "Place")).toBeNull();
  });

  it("builds an example message with the first oneof member only, nested to depth 4", () => {
    const example = exampleMessage(schema, "shop.Order") as Record<string, unknown>;
    expect({ ...example, parent: undefined }).toEqual({
      id: "0",
      note: "",
      paid: false,
      count: 0,
      status: "NEW",
      lines: [{ sku: "", status: ["NEW"] }],
      labels: {},
      card: "",
      createdAt: "1970-01-01T00:00:00Z",
      extra: {},
      limit: 0,
      parent: undefined,
    });
    let depth = 0;
    for (let node = example; node.parent !== undefined; node = node.parent as Record<string, unknown>) depth++;
    expect(depth).toBe(5);
    expect(exampleMessage(schema, "shop.Unknown")).toEqual({});
    expect(exampleMessage(schema, "google.protobuf.Int64Value")).toBe("0");
    expect(exampleMessage(schema, "google.protobuf.Value")).toBeNull();
  });

  it("finds unknown fields and enum values, nested, by JSON or proto name", () => {
    const text = `{
      "id": {{id}}, "bogus": 1, "created_at": "x", "status": "LOST", "extra": {"any": 1},
      "lines": [{"sku": "a", "status": ["PAID", "GONE", "{{st}}"], "qty": 2}],
      "parent": {"nope": true}
    }`;
    expect(validateGrpcMessage(schema, "shop.Order", text)).toEqual([
      kindTexts.noSuchField("", "bogus", "Order"),
      kindTexts.notAnEnumValue("", "status", "LOST", "Status", ["NEW", "PAID"]),
      kindTexts.notAnEnumValue("lines.", "status", "GONE", "Status", ["NEW", "PAID"]),
      kindTexts.noSuchField("lines.", "qty", "Line"),
      kindTexts.noSuchField("parent.", "nope", "Order"),
    ]);
    expect(validateGrpcMessage(schema, "shop.Order", "  ")).toEqual([]);
    expect(validateGrpcMessage(schema, "shop.Unknown", '{"x": 1}')).toEqual([]);
    expect(validateGrpcMessage(schema, "shop.Order", "{x")[0]).toMatch(/^Not valid JSON: /);
  });

  it("stops after 20 problems", () => {
    const text = JSON.stringify(Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`k${i}`, i])));
    const problems = validateGrpcMessage(schema, "shop.Order", text);
    expect(problems).toHaveLength(20);
    expect(problems[19]).toBe(kindTexts.noSuchField("", "k19", "Order"));
  });

  it("completes keys and enum values inside unterminated strings", () => {
    const at = (text: string) => messageCompletion(schema, "shop.Order", text, text.length);
    expect(at('{"id": 1, "no')).toEqual({ kind: "key", type: "shop.Order", prefix: "no", start: 11, present: ["id"] });
    const nested = '{"id": {{x}}, "lines": [{"sku": "a", "';
    expect(at(nested)).toEqual({ kind: "key", type: "shop.Line", prefix: "", start: nested.length, present: ["sku"] });
    expect(at('{"status": "PA')).toEqual({ kind: "enum", values: ["NEW", "PAID"], prefix: "PA", start: 12 });
    expect(at('{"lines": [{"status": ["NEW", "')).toMatchObject({ kind: "enum", prefix: "" });
    expect(at('{"note": "PA')).toBeNull();
    expect(at('{"labels": {"')).toBeNull();
    expect(at('{"id": 1}')).toBeNull();
  });
});

describe("grpcurlCommand", () => {
  it("writes a runnable command line with quoting, headers and messages", () => {
    const spec: RequestSpec = {
      method: "GRPC",
      url: "grpc://{{host}}:50051/shop.Orders/Place",
      proto: " protos/shop.proto ",
      importPaths: ["protos", "vendor/it's"],
      headers: [
        { name: "authorization", value: "Bearer {{token}}" },
        { name: "x-off", value: "1", enabled: false },
        { name: " ", value: "nameless" },
      ],
      body: '{\n  "id": {{id}}\n}\n===\n\n=== wait-for-server\n{"note": "it\'s"}\n===\nplain',
    };
    expect(grpcurlCommand(spec, { host: "localhost", token: "t", id: "7" })).toBe(
      [
        "grpcurl",
        "-plaintext",
        "-import-path 'protos'",
        "-import-path 'vendor/it'\\''s'",
        "-proto 'protos/shop.proto'",
        "-H 'authorization: Bearer t'",
        "-d '{\"id\":7}\n{\"note\":\"it'\\''s\"}\nplain'",
        "localhost:50051",
        "shop.Orders/Place",
      ].join(" \\\n  "),
    );
  });

  it("brackets IPv6 hosts, leaves out -plaintext for TLS and quotes an address it cannot read", () => {
    expect(grpcurlCommand({ method: "GRPC", url: "grpcs://[::1]:443" }, {})).toBe("grpcurl \\\n  [::1]:443");
    expect(grpcurlCommand({ method: "GRPC", url: "bad://x y" }, {})).toBe("grpcurl \\\n  -plaintext \\\n  'bad://x y'");
  });
});

// gRPC requests: targets read from the URL, schema look-ups, example messages, message checks
// and completion, and the grpcurl command line.

import { isPlainObject } from "../templates/json-path";
import { isEnabled } from "../common/model";
import type { RequestSpec, Variables } from "../common/model";
import { fillTemplate } from "../templates/template";
import { maskForJsonCheck, parseMaskedJson } from "./json-check";
import { kindTexts } from "./texts";

export interface GrpcMethod {
  name: string;
  input: string;
  output: string;
  clientStreaming: boolean;
  serverStreaming: boolean;
}

export interface GrpcField {
  name: string;
  protoName: string;
  kind: string;
  typeName: string | null;
  repeated: boolean;
  map: boolean;
  oneof: string | null;
}

export interface GrpcSchema {
  services: { name: string; methods: GrpcMethod[] }[];
  messages: Record<string, { fields: GrpcField[] }>;
  enums: Record<string, string[]>;
}

export interface GrpcTarget {
  tls: boolean;
  host: string;
  port: number;
  service: string;
  method: string;
}

export function isGrpc(spec: RequestSpec): boolean {
  return spec.method.toUpperCase() === "GRPC";
}

export function parseGrpcTarget(url: string): GrpcTarget | null {
  let rest = url.trim();
  let tls = false;
  const scheme = /^(grpcs|https|grpc|http):\/\//i.exec(rest);
  if (scheme) {
    tls = /^(grpcs|https)$/i.test(scheme[1]);
    rest = rest.slice(scheme[0].length);
  } else if (rest.includes("://")) {
    return null;
  }
  const slash = rest.indexOf("/");
  const authority = slash < 0 ? rest : rest.slice(0, slash);
  const path = slash < 0 ? "" : rest.slice(slash + 1).replace(/^\/+|\/+$/g, "");
  if (authority === "") return null;
  let host = authority;
  let portText: string | null = null;
  const ipv6 = /^\[([^\]]*)\](?::(.*))?$/.exec(authority);
  if (ipv6) {
    host = ipv6[1];
    portText = ipv6[2] ?? null;
  } else if (authority.includes(":")) {
    host = authority.slice(0, authority.indexOf(":"));
    portText = authority.slice(authority.indexOf(":") + 1);
  }
  if (portText !== null && !/^\d+$/.test(portText)) return null;
  if (path !== "" && !path.includes("/")) return null;
  const split = path.lastIndexOf("/");
  return {
    tls,
    host,
    port: portText === null ? (tls ? 443 : 80) : Number(portText),
    service: split < 0 ? "" : path.slice(0, split),
    method: split < 0 ? "" : path.slice(split + 1),
  };
}

export function grpcCallUrl(url: string, service: string, method: string): string {
  const text = url.trim();
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(text);
  const slash = text.indexOf("/", scheme ? scheme[0].length : 0);
  return `${slash < 0 ? text : text.slice(0, slash)}/${service}/${method}`;
}

const STATUS_NAMES = [
  "OK", "CANCELLED", "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND", "ALREADY_EXISTS",
  "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE", "UNIMPLEMENTED",
  "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED",
];

export function grpcStatusName(code: number): string {
  return STATUS_NAMES[code] ?? `CODE_${code}`;
}

export function findMethod(schema: GrpcSchema, service: string, method: string): GrpcMethod | null {
  return schema.services.find((s) => s.name === service)?.methods.find((m) => m.name === method) ?? null;
}

export type CallKind = "unary" | "server" | "client" | "bidi";

export function callKind(method: Pick<GrpcMethod, "clientStreaming" | "serverStreaming">): CallKind {
  if (method.clientStreaming) return method.serverStreaming ? "bidi" : "client";
  return method.serverStreaming ? "server" : "unary";
}

const WELL_KNOWN_EXAMPLES: Readonly<Record<string, unknown>> = {
  "google.protobuf.Timestamp": "1970-01-01T00:00:00Z",
  "google.protobuf.Duration": "1s",
  "google.protobuf.Struct": {},
  "google.protobuf.Empty": {},
  "google.protobuf.Value": null,
  "google.protobuf.ListValue": [],
  "google.protobuf.FieldMask": "",
  "google.protobuf.StringValue": "",
  "google.protobuf.BytesValue": "",
  "google.protobuf.BoolValue": false,
  "google.protobuf.Int64Value": "0",
  "google.protobuf.UInt64Value": "0",
};
const SIXTY_FOUR_BIT = new Set(["int64", "uint64", "sint64", "fixed64", "sfixed64"]);
const MAX_EXAMPLE_DEPTH = 4;

export function exampleMessage(schema: GrpcSchema, typeName: string, depth = 0): unknown {
  if (Object.hasOwn(WELL_KNOWN_EXAMPLES, typeName)) return structuredClone(WELL_KNOWN_EXAMPLES[typeName]);
  if (typeName.startsWith("google.protobuf.") && typeName.endsWith("Value")) return 0;
  const message = Object.hasOwn(schema.messages, typeName) ? schema.messages[typeName] : undefined;
  if (!message || depth > MAX_EXAMPLE_DEPTH) return {};
  const example: Record<string, unknown> = {};
  const oneofsSeen = new Set<string>();
  for (const field of message.fields) {
    if (field.oneof !== null) {
      if (oneofsSeen.has(field.oneof)) continue;
      oneofsSeen.add(field.oneof);
    }
    if (field.map) {
      example[field.name] = {};
      continue;
    }
    const value = exampleField(schema, field, depth);
    example[field.name] = field.repeated ? [value] : value;
  }
  return example;
}

function exampleField(schema: GrpcSchema, field: GrpcField, depth: number): unknown {
  switch (field.kind) {
    case "message":
      return exampleMessage(schema, field.typeName ?? "", depth + 1);
    case "enum":
      return schema.enums[field.typeName ?? ""]?.[0] ?? "";
    case "bool":
      return false;
    case "string":
    case "bytes":
      return "";
    default:
      return SIXTY_FOUR_BIT.has(field.kind) ? "0" : 0;
  }
}

const MAX_PROBLEMS = 20;

function shortName(fullName: string): string {
  return fullName.slice(fullName.lastIndexOf(".") + 1);
}

function findField(fields: GrpcField[], key: string): GrpcField | undefined {
  return fields.find((field) => field.name === key || field.protoName === key);
}

export function validateGrpcMessage(schema: GrpcSchema, typeName: string, text: string): string[] {
  if (text.trim() === "") return [];
  const parsed = parseMaskedJson(text);
  if (!parsed.ok) return [kindTexts.notValidJson(parsed.message)];
  const problems: string[] = [];
  const check = (value: unknown, type: string, prefix: string): void => {
    // The well-known types have JSON forms of their own (a Struct takes any keys).
    if (type.startsWith("google.protobuf.") || !isPlainObject(value)) return;
    const message = Object.hasOwn(schema.messages, type) ? schema.messages[type] : undefined;
    if (!message) return;
    for (const [key, member] of Object.entries(value)) {
      if (problems.length >= MAX_PROBLEMS) return;
      const field = findField(message.fields, key);
      if (!field) {
        problems.push(kindTexts.noSuchField(prefix, key, shortName(type)));
        continue;
      }
      const items = Array.isArray(member) ? member : [member];
      if (field.kind === "enum" && field.typeName && Object.hasOwn(schema.enums, field.typeName)) {
        const values = schema.enums[field.typeName];
        for (const item of items) {
          if (problems.length >= MAX_PROBLEMS) return;
          if (typeof item === "string" && !values.includes(item) && !item.startsWith("{{")) {
            problems.push(kindTexts.notAnEnumValue(prefix, key, item, shortName(field.typeName), values));
          }
        }
      } else if (field.kind === "message" && !field.map && field.typeName) {
        for (const item of items) check(item, field.typeName, `${prefix}${key}.`);
      }
    }
  };
  check(parsed.value, typeName, "");
  return problems.slice(0, MAX_PROBLEMS);
}

export type MessageCompletion =
  | { kind: "key"; type: string; prefix: string; start: number; present: string[] }
  | { kind: "enum"; values: string[]; prefix: string; start: number };

type Expect = { message: string } | { enum: string } | null;
type Frame =
  | { kind: "object"; type: string | null; keys: string[]; state: "key" | "colon" | "value"; field: GrpcField | null }
  | { kind: "array"; element: Expect };

export function messageCompletion(
  schema: GrpcSchema,
  typeName: string,
  text: string,
  cursor: number,
): MessageCompletion | null {
  const before = maskForJsonCheck(text.slice(0, cursor));
  const stack: Frame[] = [];
  const expected = (): Expect => {
    const top = stack.at(-1);
    if (!top) return { message: typeName };
    if (top.kind === "array") return top.element;
    const field = top.state === "value" ? top.field : null;
    if (!field || field.map || !field.typeName) return null;
    if (field.kind === "message") return { message: field.typeName };
    return field.kind === "enum" ? { enum: field.typeName } : null;
  };
  for (let i = 0; i < before.length; i++) {
    const c = before[i];
    const top = stack.at(-1);
    if (c === '"') {
      const end = closingQuote(before, i + 1);
      if (end < 0) return completionAt(schema, top, expected(), text, i + 1, cursor);
      if (top?.kind === "object" && top.state === "key") {
        const key = JSON.parse(before.slice(i, end + 1)) as string;
        top.keys.push(key);
        top.field = top.type ? (findField(schema.messages[top.type]?.fields ?? [], key) ?? null) : null;
        top.state = "colon";
      }
      i = end;
    } else if (c === "{") {
      const expect = expected();
      const type = expect && "message" in expect && Object.hasOwn(schema.messages, expect.message) ? expect.message : null;
      stack.push({ kind: "object", type, keys: [], state: "key", field: null });
    } else if (c === "[") {
      stack.push({ kind: "array", element: expected() });
    } else if (c === "}" || c === "]") {
      stack.pop();
    } else if (c === ":" && top?.kind === "object") {
      top.state = "value";
    } else if (c === "," && top?.kind === "object") {
      top.state = "key";
      top.field = null;
    }
  }
  return null;
}

// The index of the quote that ends a string whose text starts at `from`, or -1.
function closingQuote(text: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === "\\") i++;
    else if (text[i] === '"') return i;
  }
  return -1;
}

function completionAt(
  schema: GrpcSchema,
  top: Frame | undefined,
  expect: Expect,
  text: string,
  start: number,
  cursor: number,
): MessageCompletion | null {
  const prefix = text.slice(start, cursor);
  if (top?.kind === "object" && top.state === "key") {
    return top.type ? { kind: "key", type: top.type, prefix, start, present: [...top.keys] } : null;
  }
  if (expect && "enum" in expect) return { kind: "enum", values: schema.enums[expect.enum] ?? [], prefix, start };
  return null;
}

function shellQuote(value: string): string {
  return `'${value.replace(/'/g, "'\\''")}'`;
}

export function grpcurlCommand(spec: RequestSpec, variables: Variables): string {
  const url = fillTemplate(spec.url, variables);
  const target = parseGrpcTarget(url);
  const parts = ["grpcurl"];
  if (!target?.tls) parts.push("-plaintext");
  const proto = spec.proto?.trim();
  if (proto) {
    for (const path of spec.importPaths ?? []) parts.push(`-import-path ${shellQuote(path)}`);
    parts.push(`-proto ${shellQuote(proto)}`);
  }
  for (const header of spec.headers ?? []) {
    if (!isEnabled(header) || header.name.trim() === "") continue;
    parts.push(`-H ${shellQuote(`${fillTemplate(header.name, variables)}: ${fillTemplate(header.value, variables)}`)}`);
  }
  const messages = splitAtMarkers(spec.body ?? "")
    .map((message) => compactJson(fillTemplate(message, variables).trim()))
    .filter((message) => message !== "");
  if (messages.length > 0) parts.push(`-d ${shellQuote(messages.join("\n"))}`);
  if (target) {
    parts.push(`${target.host.includes(":") ? `[${target.host}]` : target.host}:${target.port}`);
    if (target.service) parts.push(`${target.service}/${target.method}`);
  } else {
    parts.push(shellQuote(url));
  }
  return parts.join(" \\\n  ");
}

// Every line beginning with "===" ends a message here, whatever follows the marker.
function splitAtMarkers(body: string): string[] {
  const messages: string[][] = [[]];
  for (const line of body.split(/\r?\n/)) {
    if (line.startsWith("===")) messages.push([]);
    else messages[messages.length - 1].push(line);
  }
  return messages.map((lines) => lines.join("\n"));
}

function compactJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text));
  } catch {
    return text;
  }
}

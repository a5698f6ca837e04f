// GraphQL bodies: the query, then optionally a blank line and a JSON object of variables.

import { asciiLower, isEnabled, sameHeaderName } from "../common/model";
import type { KeyValue, RequestSpec } from "../common/model";
import { isPlainObject } from "../templates/json-path";
import { parseMaskedJson } from "./json-check";
import { kindTexts } from "./texts";

export const GRAPHQL_ACCEPT = "application/graphql-response+json, application/json";
const REQUEST_TYPE_HEADER = "x-request-type";
const ERRORS_SCAN_LIMIT = 200_000;

export function isGraphql(spec: RequestSpec): boolean {
  if (spec.method.toUpperCase() === "GRAPHQL") return true;
  return (spec.headers ?? []).some(
    (header) =>
      isEnabled(header) && sameHeaderName(header.name, REQUEST_TYPE_HEADER) && asciiLower(header.value.trim()) === "graphql",
  );
}

export interface GraphqlBody {
  query: string;
  variables: string | null;
}

export function splitGraphqlBody(body: string): GraphqlBody {
  const text = body.replace(/\r\n/g, "\n").trimEnd();
  if (text.endsWith("}")) {
    // The variables are the last block, so blank lines are tried from the last one backwards.
    for (let end = text.length; end >= 2; ) {
      const blank = text.lastIndexOf("\n\n", end - 2);
      if (blank < 0) break;
      const candidate = text.slice(blank).trim();
      if (candidate.startsWith("{") && isJsonObject(candidate)) {
        return { query: text.slice(0, blank).trim(), variables: candidate };
      }
      end = blank;
    }
  }
  return { query: text.trim(), variables: null };
}

function isJsonObject(text: string): boolean {
  const parsed = parseMaskedJson(text);
  return parsed.ok && isPlainObject(parsed.value);
}

export function joinGraphqlBody(query: string, variables: string | null): string {
  const trimmed = variables?.trim() ?? "";
  const head = query.trimEnd();
  return trimmed === "" || trimmed === "{}" ? head : `${head}\n\n${variables}`;
}

export interface GraphqlOperation {
  kind: "query" | "mutation" | "subscription";
  name: string;
}

export function listOperations(query: string): GraphqlOperation[] {
  const blank = (match: string) => match.replace(/[^\n]/g, " ");
  const code = query.replace(/"""[\s\S]*?(?:"""|$)|"(?:\\[\s\S]|[^"\\])*(?:"|$)|#[^\n]*/g, blank);
  const operations: GraphqlOperation[] = [];
  let depth = 0;
  const word = /[A-Za-z_][A-Za-z0-9_]*|[{}()]/g;
  let match: RegExpExecArray | null;
  while ((match = word.exec(code))) {
    const token = match[0];
    if (token === "{" || token === "(") depth++;
    else if (token === "}" || token === ")") depth--;
    else if (depth === 0 && (token === "query" || token === "mutation" || token === "subscription")) {
      const name = /^\s*([A-Za-z_][A-Za-z0-9_]*)/.exec(code.slice(word.lastIndex));
      if (name) {
        operations.push({ kind: token, name: name[1] });
        word.lastIndex += name[0].length;
      }
    }
  }
  return operations;
}

export function buildGraphqlRequest(spec: RequestSpec): RequestSpec {
  if (!isGraphql(spec)) return spec;
  const { query, variables: variablesText } = splitGraphqlBody(spec.body ?? "");
  const variables = parseVariables(variablesText);
  const declared = listOperations(query).map((operation) => operation.name);
  const operationName =
    spec.operationName && declared.includes(spec.operationName)
      ? spec.operationName
      : declared.length > 1
        ? declared[0]
        : null;
  const headers = (spec.headers ?? []).filter((header) => !sameHeaderName(header.name, REQUEST_TYPE_HEADER));
  addHeaderIfAbsent(headers, "Accept", GRAPHQL_ACCEPT);
  const hasVariables = Object.keys(variables).length > 0;
  if (spec.method.toUpperCase() === "GET") {
    const params = new URLSearchParams({ query });
    if (hasVariables) params.append("variables", JSON.stringify(variables));
    if (operationName) params.append("operationName", operationName);
    return { ...spec, headers, url: withQuery(spec.url, params), body: null };
  }
  addHeaderIfAbsent(headers, "Content-Type", "application/json");
  const body = { query, variables, ...(operationName ? { operationName } : {}) };
  return { ...spec, method: "POST", headers, body: JSON.stringify(body, null, 2) };
}

function parseVariables(text: string | null): Record<string, unknown> {
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return isPlainObject(value) ? value : {};
  } catch {
    return {};
  }
}

function withQuery(url: string, params: URLSearchParams): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  const existing = parsed.search.slice(1);
  parsed.search = existing ? `${existing}&${params}` : params.toString();
  return parsed.href;
}

function addHeaderIfAbsent(headers: KeyValue[], name: string, value: string): void {
  if (!headers.some((header) => isEnabled(header) && sameHeaderName(header.name, name))) {
    headers.push({ name, value, enabled: true });
  }
}

export interface GraphqlError {
  message: string;
  path?: unknown[];
  locations?: unknown[];
  code?: unknown;
}

export function graphqlErrors(bodyText: string): GraphqlError[] {
  if (!bodyText.slice(0, ERRORS_SCAN_LIMIT).includes('"errors"')) return [];
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    return [];
  }
  if (!isPlainObject(body) || !Array.isArray(body.errors)) return [];
  return body.errors.map((entry: unknown) => {
    const error = isPlainObject(entry) ? entry : {};
    const result: GraphqlError = {
      message: error.message === undefined || error.message === null ? kindTexts.unknownGraphqlError : String(error.message),
    };
    if (Array.isArray(error.path)) result.path = error.path;
    if (Array.isArray(error.locations)) result.locations = error.locations;
    if (isPlainObject(error.extensions) && error.extensions.code !== undefined) result.code = error.extensions.code;
    return result;
  });
}

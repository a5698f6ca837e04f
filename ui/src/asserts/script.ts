// Assertions turned into script tests. The native effective request builds the same script for
// the same rows, byte for byte, so the trimming and the JSON writing here follow the native
// side's rules rather than the script engine's own (see native-json.ts).

import { isEnabled, type Assertion } from "../common/model";
import { compactNativeJson, nativeJsonString, trimWhiteSpace } from "./native-json";

/** The text of a `# @assert` line after the keyword, and the name of the test it makes. */
export function assertDirective(assertion: Assertion): string {
  const value = trimWhiteSpace(assertion.value ?? "");
  const head = `${assertion.enabled === false ? "~" : ""}${trimWhiteSpace(assertion.target)} ${trimWhiteSpace(assertion.op)}`;
  return value === "" ? head : `${head} ${value}`;
}

function targetExpression(target: string): string {
  if (target === "res.status") return "response.status";
  if (target === "res.body") return "response.body";
  if (target.startsWith("res.body.")) return `halvero.get(response.body, ${nativeJsonString(target.slice(9))})`;
  if (target.startsWith("res.headers.")) return `response.headers.valueOf(${nativeJsonString(target.slice(12))})`;
  return target;
}

function expectedExpression(assertion: Assertion): string {
  const value = trimWhiteSpace(assertion.value ?? "");
  if (assertion.op.startsWith("is") || value === "") return "undefined";
  return compactNativeJson(value) ?? nativeJsonString(value);
}

export function assertsScript(asserts: readonly Assertion[]): string {
  return asserts
    .filter(
      (assertion) =>
        isEnabled(assertion) && trimWhiteSpace(assertion.target) !== "" && trimWhiteSpace(assertion.op) !== "",
    )
    .map(
      (assertion) =>
        `client.test(${nativeJsonString(assertDirective({ ...assertion, enabled: true }))}, function () { ` +
        `var __e = halvero.check(${targetExpression(trimWhiteSpace(assertion.target))}, ` +
        `${nativeJsonString(assertion.op)}, ${expectedExpression(assertion)}); if (__e) throw new Error(__e); });`,
    )
    .join("\n");
}

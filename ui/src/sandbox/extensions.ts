// Members that other modules add to the helper object. Each entry is the source text of one ES2020
// function expression, `function (h) { return { name: value } }`, called with the helper object built so
// far (so it can use h.isEqual, h.get, h.validateSchema) and returning the members to add. The command-line
// tool's QuickJS evaluates the helper library and then the same call with the same texts.
import check from "../asserts/check.js?raw";

export const helperExtensions: readonly string[] = [check];

// The expression that builds the helper object once helper-library.js has been evaluated. Each text is
// wrapped in its own parentheses and lines, so a comment or a missing semicolon cannot leak out of it.
export function helpersCall(extensions: readonly string[] = helperExtensions): string {
  return `halveroHelpers([${extensions.map((e) => `(\n${e}\n)`).join(",")}])`;
}

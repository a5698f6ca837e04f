// What the Assert tab shows the user: the operator names and value hints of the editor. The messages
// of failed checks live with the check itself (check.js) and the schema messages with the helper
// library, because both are evaluated as script text where nothing can be imported.

export const operatorLabels = {
  eq: "equals",
  neq: "not equals",
  gt: ">",
  gte: "≥",
  lt: "<",
  lte: "≤",
  contains: "contains",
  notContains: "doesn't contain",
  startsWith: "starts with",
  endsWith: "ends with",
  matches: "matches regex",
  notMatches: "doesn't match regex",
  in: "is one of",
  notIn: "is none of",
  between: "between",
  length: "has length",
  matchesSchema: "matches JSON Schema",
  isEmpty: "is empty",
  isNotEmpty: "is not empty",
  isNull: "is null",
  isDefined: "is defined",
  isUndefined: "is undefined",
  isTruthy: "is truthy",
  isFalsy: "is falsy",
  isNumber: "is a number",
  isString: "is a string",
  isBoolean: "is a boolean",
  isArray: "is an array",
  isJson: "is JSON (object/array)",
} as const;

export const valueHints = {
  list: '["a", "b"]',
  range: "[1, 10]",
  schema: '{"type":"object","required":["id"]}',
} as const;

export const ASSERT_TAB_TEXTS = {
  tab: "Assert",
  hintLead: "Each row runs as a test after the response handler. Targets: ",
  targets: ["res.status", "res.body", "res.body.$.path[0].to", "res.headers.name"],
  hintValues: ". Values are JSON (",
  examples: ["200", "true", '"text"', "[1, 2]"],
  hintSaved: ") or plain text. Saved as ",
  directive: "# @assert",
  hintTail: " lines.",
  enabled: "Enabled",
  target: "Target",
  check: "Check",
  value: "Value",
  targetPlaceholder: "res.status",
  valuePlaceholder: "200",
  suggestions: ["res.status", "res.body", "res.body.$.", "res.headers.content-type"],
  remove: "Remove check",
  add: "Add check",
} as const;

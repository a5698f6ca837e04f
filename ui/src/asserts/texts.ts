// What the assertions show the user: the operator names and value hints of the editor, and the
// messages of failed checks and schema violations. The check messages are filled in by the
// helper library inside the script sandbox, so they are plain strings with {0}-style slots.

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

export const checkTexts = {
  failed: "expected {0} {1}",
  failedWithExpected: "expected {0} {1} {2}",
  unknownOperator: "unknown operator {0}",
  violationsJoin: "; ",
  atPath: "{0}: {1}",
  typeJoin: " or ",
  wrongType: "expected {0}, got {1}",
  notOneOf: "not one of {0}",
  shouldBe: "should be {0}",
  shorterThan: "shorter than {0}",
  longerThan: "longer than {0}",
  doesNotMatch: "doesn't match {0}",
  below: "below {0}",
  above: "above {0}",
  fewerItems: "fewer than {0} items",
  moreItems: "more than {0} items",
  missing: "missing {0}",
  unexpected: "unexpected {0}",
  noneOfAnyOf: "matches none of anyOf",
  notExactlyOneOf: "must match exactly one of oneOf",
};

export type CheckTexts = typeof checkTexts;

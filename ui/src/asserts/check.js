// The assertion check, `halvero.check(actual, op, expected)`: null when the check holds, else the message
// of the failed test.
//
// This file is one function expression, an extension of the helper object (see the sandbox's
// extensions.ts): the script worker and the command-line tool's QuickJS evaluate it as text right after
// helper-library.js and hand it the helper object built so far. So it uses the helper object's own
// isEqual and validateSchema, and nothing but the language (ES2020): no imports, no DOM, no Node.
(function (h) {
  "use strict";

  var isEqual = h.isEqual;
  var validateSchema = h.validateSchema;

  // The texts scripts can see; the command-line tool shows the same ones.
  var TEXT = {
    expected: "expected ",
    unknownOperator: "unknown operator ",
    violationsJoin: "; ",
  };
  var MAX_VIOLATIONS = 5;

  function numberOf(value) {
    return typeof value === "number" ? value : Number(value);
  }

  function shown(value) {
    try {
      var text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (e) {
      return String(value);
    }
  }

  function isPlain(value) {
    return typeof value !== "object" || value === null;
  }

  // 200 equals "200"; but every object reads "[object Object]" as text, so objects and arrays compare by
  // structure alone.
  function equalOrSameText(actual, expected) {
    if (isEqual(actual, expected)) return true;
    return isPlain(actual) && isPlain(expected) && String(actual) === String(expected);
  }

  function listHas(list, value) {
    return list.some(function (item) {
      return isEqual(item, value);
    });
  }

  function contains(actual, expected) {
    if (typeof actual === "string") return actual.indexOf(String(expected)) >= 0;
    return Array.isArray(actual) && listHas(actual, expected);
  }

  function isEmpty(value) {
    if (value === null || value === undefined || value === "") return true;
    return typeof value === "object" && Object.keys(value).length === 0;
  }

  // true or false for a known operator, null for an unknown one.
  function holds(actual, op, expected) {
    switch (op) {
      case "eq":
        return equalOrSameText(actual, expected);
      case "neq":
        return !equalOrSameText(actual, expected);
      case "gt":
        return numberOf(actual) > numberOf(expected);
      case "gte":
        return numberOf(actual) >= numberOf(expected);
      case "lt":
        return numberOf(actual) < numberOf(expected);
      case "lte":
        return numberOf(actual) <= numberOf(expected);
      case "in":
        return Array.isArray(expected) && listHas(expected, actual);
      case "notIn":
        return Array.isArray(expected) && !listHas(expected, actual);
      case "contains":
        return contains(actual, expected);
      case "notContains":
        return !contains(actual, expected);
      case "startsWith":
        return typeof actual === "string" && actual.startsWith(String(expected));
      case "endsWith":
        return typeof actual === "string" && actual.endsWith(String(expected));
      // A pattern that does not compile throws: the test fails with the engine's own message.
      case "matches":
        return new RegExp(String(expected)).test(String(actual));
      case "notMatches":
        return !new RegExp(String(expected)).test(String(actual));
      case "between":
        return (
          Array.isArray(expected) &&
          numberOf(actual) >= numberOf(expected[0]) &&
          numberOf(actual) <= numberOf(expected[1])
        );
      case "length":
        return actual !== null && actual !== undefined && actual.length === numberOf(expected);
      case "isEmpty":
        return isEmpty(actual);
      case "isNotEmpty":
        return !isEmpty(actual);
      case "isNull":
        return actual === null;
      case "isDefined":
        return actual !== undefined;
      case "isUndefined":
        return actual === undefined;
      case "isTruthy":
        return !!actual;
      case "isFalsy":
        return !actual;
      case "isNumber":
        return typeof actual === "number";
      case "isString":
        return typeof actual === "string";
      case "isBoolean":
        return typeof actual === "boolean";
      case "isArray":
        return Array.isArray(actual);
      case "isJson":
        return typeof actual === "object" && actual !== null;
      default:
        return null;
    }
  }

  function check(actual, op, expected) {
    if (op === "matchesSchema") {
      var violations = validateSchema(actual, expected);
      return violations.length === 0 ? null : violations.slice(0, MAX_VIOLATIONS).join(TEXT.violationsJoin);
    }
    var result = holds(actual, op, expected);
    if (result === null) return TEXT.unknownOperator + op;
    if (result) return null;
    var message = TEXT.expected + shown(actual) + " " + op;
    return expected === undefined ? message : message + " " + shown(expected);
  }

  return { check: check };
})

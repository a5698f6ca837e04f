// The assertion part of the script helper object `halvero`: check, isEqual and validateSchema.
//
// The script sandbox (a web worker) and the command-line tool (QuickJS) evaluate this code as
// text, so `assertionLibrary` must stay self-contained: no imports, no references to anything
// outside its own body, no browser or Node APIs, nothing newer than ES2020, and no TypeScript
// that emits helper code. The page and the tests call the same functions directly.

import { checkTexts } from "./texts";
import type { CheckTexts } from "./texts";

export interface AssertionLibrary {
  check(actual: unknown, op: string, expected?: unknown): string | null;
  isEqual(a: unknown, b: unknown): boolean;
  validateSchema(value: unknown, schema: unknown): string[];
}

export function assertionLibrary(texts: CheckTexts): AssertionLibrary {
  function fill(template: string, ...values: unknown[]): string {
    return template.replace(/\{(\d)\}/g, (_slot, i) => String(values[Number(i)]));
  }

  function isEqual(a: unknown, b: unknown): boolean {
    if (a === b) return true;
    if (a !== a && b !== b) return true;
    if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    const left = a as Record<string, unknown>;
    const right = b as Record<string, unknown>;
    const keys = Object.keys(left);
    if (keys.length !== Object.keys(right).length) return false;
    return keys.every((key) => isEqual(left[key], right[key]));
  }

  function kindOf(value: unknown): string {
    if (value === null) return "null";
    if (Array.isArray(value)) return "array";
    if (typeof value === "number" && Number.isInteger(value)) return "integer";
    return typeof value;
  }

  function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }

  function validateSchema(value: unknown, schema: unknown): string[] {
    const errors: string[] = [];
    walk(value, schema, "$", errors);
    return errors;
  }

  function walk(value: unknown, schema: unknown, path: string, errors: string[]): void {
    if (!isObject(schema)) return;
    const fail = (message: string) => errors.push(fill(texts.atPath, path, message));
    if (schema.type !== undefined) {
      const types = (Array.isArray(schema.type) ? schema.type : [schema.type]).map(String);
      const kind = kindOf(value);
      if (!types.includes(kind) && !(kind === "integer" && types.includes("number"))) {
        fail(fill(texts.wrongType, types.join(texts.typeJoin), kind));
        return;
      }
    }
    if (Array.isArray(schema.enum) && !schema.enum.some((item) => isEqual(item, value))) {
      fail(fill(texts.notOneOf, JSON.stringify(schema.enum)));
    }
    if ("const" in schema && !isEqual(schema.const, value)) fail(fill(texts.shouldBe, JSON.stringify(schema.const)));
    if (typeof value === "string") {
      if (typeof schema.minLength === "number" && value.length < schema.minLength) fail(fill(texts.shorterThan, schema.minLength));
      if (typeof schema.maxLength === "number" && value.length > schema.maxLength) fail(fill(texts.longerThan, schema.maxLength));
      if (typeof schema.pattern === "string" && !new RegExp(schema.pattern).test(value)) {
        fail(fill(texts.doesNotMatch, schema.pattern));
      }
    }
    if (typeof value === "number") {
      if (typeof schema.minimum === "number" && value < schema.minimum) fail(fill(texts.below, schema.minimum));
      if (typeof schema.maximum === "number" && value > schema.maximum) fail(fill(texts.above, schema.maximum));
    }
    if (Array.isArray(value)) {
      if (typeof schema.minItems === "number" && value.length < schema.minItems) fail(fill(texts.fewerItems, schema.minItems));
      if (typeof schema.maxItems === "number" && value.length > schema.maxItems) fail(fill(texts.moreItems, schema.maxItems));
      if (schema.items !== undefined) value.forEach((item, i) => walk(item, schema.items, path + "[" + i + "]", errors));
    }
    if (isObject(value)) {
      if (Array.isArray(schema.required)) {
        for (const key of schema.required) {
          if (!Object.prototype.hasOwnProperty.call(value, String(key))) fail(fill(texts.missing, key));
        }
      }
      const properties = isObject(schema.properties) ? schema.properties : {};
      for (const key of Object.keys(value)) {
        if (Object.prototype.hasOwnProperty.call(properties, key)) {
          walk(value[key], properties[key], path + "." + key, errors);
        } else if (schema.additionalProperties === false) {
          fail(fill(texts.unexpected, key));
        } else if (isObject(schema.additionalProperties)) {
          walk(value[key], schema.additionalProperties, path + "." + key, errors);
        }
      }
    }
    if (Array.isArray(schema.allOf)) for (const sub of schema.allOf) walk(value, sub, path, errors);
    if (Array.isArray(schema.anyOf) && !schema.anyOf.some((sub) => validateAt(value, sub, path) === 0)) {
      fail(texts.noneOfAnyOf);
    }
    if (Array.isArray(schema.oneOf) && schema.oneOf.filter((sub) => validateAt(value, sub, path) === 0).length !== 1) {
      fail(texts.notExactlyOneOf);
    }
  }

  function validateAt(value: unknown, schema: unknown, path: string): number {
    const errors: string[] = [];
    walk(value, schema, path, errors);
    return errors.length;
  }

  function numberOf(value: unknown): number {
    return typeof value === "number" ? value : Number(value);
  }

  function shown(value: unknown): string {
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (_error) {
      return String(value);
    }
  }

  // 200 equals "200"; but every object reads "[object Object]" as text, so objects and arrays
  // compare by structure alone.
  function equalOrSameText(actual: unknown, expected: unknown): boolean {
    if (isEqual(actual, expected)) return true;
    const plain = (value: unknown) => typeof value !== "object" || value === null;
    return plain(actual) && plain(expected) && String(actual) === String(expected);
  }

  function contains(actual: unknown, expected: unknown): boolean {
    if (typeof actual === "string") return actual.includes(String(expected));
    return Array.isArray(actual) && actual.some((item) => isEqual(item, expected));
  }

  function holds(actual: unknown, op: string, expected: unknown): boolean | null {
    switch (op) {
      case "eq": return equalOrSameText(actual, expected);
      case "neq": return !equalOrSameText(actual, expected);
      case "gt": return numberOf(actual) > numberOf(expected);
      case "gte": return numberOf(actual) >= numberOf(expected);
      case "lt": return numberOf(actual) < numberOf(expected);
      case "lte": return numberOf(actual) <= numberOf(expected);
      case "in": return Array.isArray(expected) && expected.some((item) => isEqual(item, actual));
      case "notIn": return Array.isArray(expected) && !expected.some((item) => isEqual(item, actual));
      case "contains": return contains(actual, expected);
      case "notContains": return !contains(actual, expected);
      case "startsWith": return typeof actual === "string" && actual.startsWith(String(expected));
      case "endsWith": return typeof actual === "string" && actual.endsWith(String(expected));
      case "matches": return new RegExp(String(expected)).test(String(actual));
      case "notMatches": return !new RegExp(String(expected)).test(String(actual));
      case "between":
        return Array.isArray(expected) && numberOf(actual) >= numberOf(expected[0]) && numberOf(actual) <= numberOf(expected[1]);
      case "length":
        return actual !== null && actual !== undefined && (actual as { length?: unknown }).length === numberOf(expected);
      case "isEmpty": return isEmpty(actual);
      case "isNotEmpty": return !isEmpty(actual);
      case "isNull": return actual === null;
      case "isDefined": return actual !== undefined;
      case "isUndefined": return actual === undefined;
      case "isTruthy": return !!actual;
      case "isFalsy": return !actual;
      case "isNumber": return typeof actual === "number";
      case "isString": return typeof actual === "string";
      case "isBoolean": return typeof actual === "boolean";
      case "isArray": return Array.isArray(actual);
      case "isJson": return typeof actual === "object" && actual !== null;
      default: return null;
    }
  }

  function isEmpty(value: unknown): boolean {
    if (value === null || value === undefined || value === "") return true;
    return typeof value === "object" && Object.keys(value).length === 0;
  }

  function check(actual: unknown, op: string, expected?: unknown): string | null {
    if (op === "matchesSchema") {
      const violations = validateSchema(actual, expected);
      return violations.length === 0 ? null : violations.slice(0, 5).join(texts.violationsJoin);
    }
    const result = holds(actual, op, expected);
    if (result === null) return fill(texts.unknownOperator, op);
    if (result) return null;
    return expected === undefined
      ? fill(texts.failed, shown(actual), op)
      : fill(texts.failedWithExpected, shown(actual), op, shown(expected));
  }

  return { check, isEqual, validateSchema };
}

/**
 * The library as script text: one expression whose value is {check, isEqual, validateSchema}.
 * The sandbox's prelude assigns it and spreads it into the helper object `halvero`.
 */
export const ASSERTION_LIBRARY_SOURCE = `(${assertionLibrary.toString()})(${JSON.stringify(checkTexts)})`;

const library = assertionLibrary(checkTexts);
export const check = library.check;
export const isEqual = library.isEqual;
export const validateSchema = library.validateSchema;

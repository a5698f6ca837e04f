// The operators of the Assert tab, in the order of its Check list.

import { operatorLabels, valueHints } from "./texts";

export type AssertOp = keyof typeof operatorLabels;

export interface Operator {
  op: AssertOp;
  label: string;
  /** Placeholder of the Value field, when the operator has one of its own. */
  hint: string | null;
  /** Operators that look at the target alone: the Value field is disabled. */
  noValue: boolean;
}

const HINTS: Partial<Record<AssertOp, string>> = {
  in: valueHints.list,
  notIn: valueHints.list,
  between: valueHints.range,
  matchesSchema: valueHints.schema,
};

export const OPERATORS: readonly Operator[] = (Object.keys(operatorLabels) as AssertOp[]).map((op) => ({
  op,
  label: operatorLabels[op],
  hint: HINTS[op] ?? null,
  noValue: op.startsWith("is"),
}));

export function operatorOf(op: string): Operator | undefined {
  return OPERATORS.find((entry) => entry.op === op);
}

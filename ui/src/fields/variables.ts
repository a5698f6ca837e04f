// The fields' way into the variable dialogs the tree owns (loaded when first asked for).

export async function createVariable(name: string): Promise<string | null> {
  const { newVariable } = await import("../tree/variables");
  return newVariable(name);
}

export async function variableFromSelection(value: string, nameHint: string): Promise<string | null> {
  const { makeVariable } = await import("../tree/variables");
  return makeVariable(value, nameHint);
}

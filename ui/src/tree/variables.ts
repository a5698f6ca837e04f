// Turning a selected value, or a name typed in a template, into an environment variable.
import { errorText } from "../common/error-text";
import { actions } from "../spine/actions";
import { ask, toast } from "../spine/notify";
import { getState } from "../spine/store";
import { bridge, refreshTree } from "./bridge-slot";
import { VARIABLE_TEXTS } from "./texts";

const VARIABLE_NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;
const SECRET_NAME = /token|secret|password|passwd|api[-_]?key|authorization|cookie|session/i;
// A payment service's secret, publishable or restricted key in live or test mode, or a JSON Web Token.
const SECRET_VALUE = [/^(sk|pk|rk)_(live|test)_/, /^eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*\./];

export function isVariableName(name: string): boolean {
  return VARIABLE_NAME.test(name);
}

export function looksSecret(name: string, value = ""): boolean {
  return SECRET_NAME.test(name) || SECRET_VALUE.some((re) => re.test(value));
}

// "X-Api-Token" → "xApiToken"; a name that would not start with a letter or "_" gets a "v" in front.
export function variableNameFrom(hint: string): string {
  const words = hint.split(/[^A-Za-z0-9]+/).filter(Boolean);
  if (words.length === 0) return "";
  const name = words
    .map((w, i) => (i === 0 ? w.toLowerCase() : w.charAt(0).toUpperCase() + w.slice(1).toLowerCase()))
    .join("");
  return /^[A-Za-z_]/.test(name) ? name : `v${name}`;
}

function shortValue(value: string): string {
  return value.length > 80 ? `${value.slice(0, 80)}…` : value;
}

function targetEnvironment(): string {
  const s = getState();
  return s.envName ?? s.workspace?.environments.names[0] ?? "local";
}

async function save(root: string, env: string, name: string, value: string, isPrivate: boolean): Promise<string | null> {
  try {
    await bridge.setEnvVar(root, env, name, value, isPrivate);
  } catch (error) {
    toast(VARIABLE_TEXTS.saveFailed(errorText(error)), "err");
    return null;
  }
  await refreshTree().catch(() => undefined);
  if (getState().envName !== env) actions.setEnv(env);
  toast(VARIABLE_TEXTS.saved(name, env));
  return name;
}

export async function makeVariable(value: string, nameHint = ""): Promise<string | null> {
  const root = getState().workspace?.root;
  if (!root) {
    toast(VARIABLE_TEXTS.noWorkspace, "err");
    return null;
  }
  const env = targetEnvironment();
  const current = getState().workspace?.environments.vars[env] ?? {};
  const answer = await ask({
    title: VARIABLE_TEXTS.title(env),
    label: VARIABLE_TEXTS.nameLabel,
    value: variableNameFrom(nameHint),
    ok: VARIABLE_TEXTS.ok,
    hint: VARIABLE_TEXTS.valueHint(shortValue(value)),
    validate: (text) => (isVariableName(text.trim()) ? null : VARIABLE_TEXTS.badName),
    warn: (text) => {
      const name = text.trim();
      const old = Object.prototype.hasOwnProperty.call(current, name) ? current[name] : undefined;
      return old !== undefined && old !== value ? VARIABLE_TEXTS.replaces(name, env) : null;
    },
    check: { label: VARIABLE_TEXTS.keepPrivate, checked: looksSecret(nameHint, value) },
  });
  if (!answer) return null;
  return save(root, env, answer.value, value, answer.checked);
}

export async function newVariable(name: string): Promise<string | null> {
  if (!isVariableName(name)) {
    toast(VARIABLE_TEXTS.badNameToast, "err");
    return null;
  }
  const root = getState().workspace?.root;
  if (!root) {
    toast(VARIABLE_TEXTS.noWorkspace, "err");
    return null;
  }
  const env = targetEnvironment();
  const answer = await ask({
    title: VARIABLE_TEXTS.title(env),
    label: VARIABLE_TEXTS.valueLabel(name),
    value: "",
    ok: VARIABLE_TEXTS.ok,
    check: { label: VARIABLE_TEXTS.keepPrivate, checked: looksSecret(name) },
  });
  if (!answer) return null;
  return save(root, env, name, answer.value, answer.checked);
}

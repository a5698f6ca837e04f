// The text section of the window's context menu for every text field, with the variable-aware fields'
// own entries: the value of the template under the pointer, and turning a selection into a variable.
import { copyText } from "../spine/bridge";
import { toast } from "../spine/notify";
import { currentVars, getState } from "../spine/store";
import { plainTextFieldMenu, setTextFieldMenu, SEPARATOR, type MenuEntry } from "../frame/context-menu";
import { fillTemplate, stripBraces } from "../templates/template";
import { offsetAt } from "./geometry";
import { templateUnder } from "./mirror";
import { FIELD_TEXTS } from "./texts";
import { variableFromSelection } from "./variables";

const WHOLE_TEMPLATE = /^\s*\{\{[^}]*\}\}\s*$/;

/** The value a template has here, or null when it has none. */
export function templateValue(name: string): string | null {
  const vars = currentVars(getState());
  if (!Object.hasOwn(vars, name)) return null;
  return fillTemplate(vars[name], vars);
}

function replaceRange(field: HTMLInputElement | HTMLTextAreaElement, from: number, to: number, text: string): void {
  field.focus();
  field.setSelectionRange(from, to);
  if (!(typeof document.execCommand === "function" && document.execCommand("insertText", false, text))) {
    field.setRangeText(text, from, to, "end");
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
}

export function variableFieldMenu(field: HTMLInputElement | HTMLTextAreaElement, event: MouseEvent): MenuEntry[] {
  const plain = plainTextFieldMenu(field);
  if (!field.hasAttribute("data-varfield")) return plain;
  const entries: MenuEntry[] = [];
  const at = offsetAt(field, event.clientX, event.clientY);
  const found = at && templateUnder(field.value, at.line, at.column);
  if (found) {
    const name = stripBraces(found.template);
    const value = templateValue(name);
    entries.push(
      value === null
        ? { label: FIELD_TEXTS.noValueHere(name), disabled: true, run: () => undefined }
        : {
            label: FIELD_TEXTS.copyValueOf(name),
            run: async () => {
              await copyText(value);
              toast(FIELD_TEXTS.valueCopied);
            },
          },
      SEPARATOR,
    );
  }
  entries.push(...plain);
  const from = field.selectionStart ?? 0;
  const to = field.selectionEnd ?? 0;
  const selection = field.value.slice(from, to);
  const editable = !field.readOnly && !field.disabled;
  if (editable && getState().workspace && selection.trim() !== "" && !WHOLE_TEMPLATE.test(selection)) {
    const hint = field.getAttribute("data-name-hint") ?? "";
    entries.push(SEPARATOR, {
      label: FIELD_TEXTS.makeVariable,
      run: async () => {
        const name = await variableFromSelection(selection, hint);
        if (name !== null) replaceRange(field, from, to, `{{${name}}}`);
      },
    });
  }
  return entries;
}

export function installFieldMenu(): void {
  setTextFieldMenu(variableFieldMenu);
}

// A script text area: monospace, as tall as its text, Tab indents by two blanks.
import type { KeyboardEvent } from "react";
import { VarArea } from "../tables/fields";
import { indentAt, scriptFile, scriptRows } from "./model";
import { SCRIPT_TEXTS as T } from "./texts";

export interface ScriptBoxProps {
  title: string;
  hint: string;
  label: string;
  placeholder: string;
  value: string | null | undefined;
  onChange(text: string): void;
}

export function indentOnTab(event: KeyboardEvent<HTMLTextAreaElement>, onChange: (text: string) => void): void {
  if (event.key !== "Tab" || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  const area = event.currentTarget;
  const next = indentAt(area.value, area.selectionStart, area.selectionEnd);
  onChange(next.text);
  requestAnimationFrame(() => area.setSelectionRange(next.cursor, next.cursor));
}

export function ScriptBox({ title, hint, label, placeholder, value, onChange }: ScriptBoxProps) {
  const text = value ?? "";
  const file = scriptFile(text);
  return (
    <section className="script-box">
      <h3>{title}</h3>
      <p>{file ? T.runsFile(file) : hint}</p>
      <VarArea
        value={text}
        label={label}
        placeholder={placeholder}
        rows={scriptRows(text)}
        onChange={onChange}
        onKeyDown={(e) => indentOnTab(e, onChange)}
      />
    </section>
  );
}

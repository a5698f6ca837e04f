// A script text area: monospace, as tall as its text, Tab indents by two blanks.
import { VarArea } from "../tables/fields";
import { scriptFile, scriptRows } from "./model";
import { SCRIPT_TEXTS as T } from "./texts";

export interface ScriptBoxProps {
  title: string;
  hint: string;
  label: string;
  placeholder: string;
  value: string | null | undefined;
  onChange(text: string): void;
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
      />
    </section>
  );
}

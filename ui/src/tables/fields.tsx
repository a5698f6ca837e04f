// The text fields of the table, auth, body, script and folder editors: the variable-aware fields, and
// a plain input where a field is switched off or offers fixed suggestions.
import { VarInput as VarField, VarTextArea } from "../fields";
import type { Ref } from "react";

export interface FieldProps {
  value: string;
  onChange(value: string): void;
  label: string;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  inputRef?: Ref<HTMLInputElement>;
  /** The id of a datalist of fixed suggestions; such a field is a plain input. */
  list?: string;
  nameHint?: string;
}

export function VarInput({ value, onChange, label, placeholder, disabled, className, inputRef, list, nameHint }: FieldProps) {
  if (disabled || list)
    return (
      <input
        ref={inputRef}
        className={`field code-field ${className ?? ""}`}
        value={value}
        aria-label={label}
        placeholder={placeholder}
        disabled={disabled}
        list={list}
        spellCheck={false}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
      />
    );
  return (
    <VarField
      value={value}
      onChange={onChange}
      label={label}
      placeholder={placeholder}
      className={className}
      inputRef={inputRef}
      nameHint={nameHint}
    />
  );
}

export interface AreaProps {
  value: string;
  onChange(value: string): void;
  label: string;
  placeholder?: string;
  /** A fixed height in lines; without it the area fills its box. */
  rows?: number;
  className?: string;
  json?: boolean;
}

// Tab in these areas inserts two blanks (the variable-aware area does it, keeping undo working).
export function VarArea({ value, onChange, label, placeholder, rows, className, json }: AreaProps) {
  return (
    <div
      className={`var-area-box ${className ?? ""}`}
      style={rows ? { height: `calc(${rows} * var(--code-lh) + 2 * var(--pad-y) + 2px)` } : undefined}
    >
      <VarTextArea value={value} onChange={onChange} label={label} placeholder={placeholder} json={json} />
    </div>
  );
}

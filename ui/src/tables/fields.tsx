// The text fields the editors type into. The variable-aware fields (hints, colouring, completion) plug
// in here, so the tables, auth, body and folder editors do not depend on how those are built.
import type { KeyboardEvent, Ref } from "react";

export interface FieldProps {
  value: string;
  onChange(value: string): void;
  label: string;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  inputRef?: Ref<HTMLInputElement>;
  list?: string;
}

export function VarInput({ value, onChange, label, placeholder, disabled, className, inputRef, list }: FieldProps) {
  return (
    <input
      ref={inputRef}
      className={`field ${className ?? ""}`}
      value={value}
      aria-label={label}
      placeholder={placeholder}
      disabled={disabled}
      list={list}
      spellCheck={false}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export interface AreaProps {
  value: string;
  onChange(value: string): void;
  label: string;
  placeholder?: string;
  rows?: number;
  className?: string;
  onKeyDown?(event: KeyboardEvent<HTMLTextAreaElement>): void;
}

export function VarArea({ value, onChange, label, placeholder, rows, className, onKeyDown }: AreaProps) {
  return (
    <textarea
      className={`field code-area ${className ?? ""}`}
      value={value}
      aria-label={label}
      placeholder={placeholder}
      rows={rows}
      spellCheck={false}
      onKeyDown={onKeyDown}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

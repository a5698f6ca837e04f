// The key-value table of headers, query parameters and folder variables, with its plain-text bulk edit.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import type { KeyValue } from "../common/model";
import { registerContextMenu, SEPARATOR } from "../frame/context-menu";
import { Icon } from "../frame/icons";
import { copyText } from "../spine/bridge";
import { toast } from "../spine/notify";
import { VarArea, VarInput } from "./fields";
import { applyRowOp, fromBulk, isOn, toBulk, type RowOp } from "./rows";
import { TABLE_TEXTS as T } from "./texts";
import "./tables.css";

export interface KeyValueTableProps {
  rows: readonly KeyValue[];
  onChange(rows: KeyValue[]): void;
  /** "Header", "Parameter", "Variable": names the fields and the bulk text area. */
  keyLabel: string;
  addLabel: string;
  /** Tables that never turn rows off have no check boxes and no toggle entry. */
  canDisable?: boolean;
}

export function KeyValueTable({ rows, onChange, keyLabel, addLabel, canDisable = true }: KeyValueTableProps) {
  const [bulk, setBulk] = useState<string | null>(null);
  const focusRow = useRef<number | null>(null);
  const nameRefs = useRef<(HTMLInputElement | null)[]>([]);

  useEffect(() => {
    if (focusRow.current === null) return;
    const input = nameRefs.current[focusRow.current];
    focusRow.current = null;
    if (input) {
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    }
  });

  if (bulk !== null)
    return (
      <div className="kv-bulk">
        <VarArea value={bulk} onChange={setBulk} label={T.bulkLabel(keyLabel)} rows={Math.max(6, rows.length + 2)} />
        <p className="dim-text kv-hint">{T.bulkHint}</p>
        <div className="kv-actions">
          <button
            type="button"
            className="btn btn-small btn-primary"
            onClick={() => {
              const parsed = fromBulk(bulk);
              // A table without off rows has nowhere to keep a line turned off with "#": it is left out.
              onChange(canDisable ? parsed : parsed.filter(isOn).map(({ name, value }) => ({ name, value })));
              setBulk(null);
            }}
          >
            {T.apply}
          </button>
          <button type="button" className="btn btn-small" onClick={() => setBulk(null)}>
            {T.cancel}
          </button>
        </div>
      </div>
    );

  const set = (index: number, patch: Partial<KeyValue>) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, ...patch } : row)));
  const op = (index: number, what: RowOp) => onChange(applyRowOp(rows, index, what));
  const copy = async (text: string) => {
    await copyText(text);
    toast(T.copied);
  };

  const menu = (event: MouseEvent, index: number) => {
    const row = rows[index];
    registerContextMenu(event, [
      canDisable && { label: isOn(row) ? T.turnOff(row.name) : T.turnOn(row.name), run: () => op(index, "toggle") },
      { label: T.duplicate, run: () => op(index, "duplicate") },
      { label: T.moveUp, disabled: index === 0, run: () => op(index, "up") },
      { label: T.moveDown, disabled: index === rows.length - 1, run: () => op(index, "down") },
      SEPARATOR,
      { label: T.copyRow(row.name || keyLabel), run: () => void copy(`${row.name}: ${row.value}`) },
      { label: T.copyAll, run: () => void copy(toBulk(rows)) },
      { label: T.bulkEdit, run: () => setBulk(toBulk(rows)) },
      SEPARATOR,
      { label: T.deleteRow, danger: true, run: () => op(index, "delete") },
    ]);
  };

  return (
    <div className="kv">
      <table className={`kv-table${canDisable ? " kv-checks" : ""}`}>
        <thead>
          <tr>
            {canDisable && <th className="kv-check" aria-hidden="true" />}
            <th className="kv-key">{T.key}</th>
            <th>{T.value}</th>
            <th className="kv-remove" aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => (
            <tr key={i} className={isOn(row) ? undefined : "kv-off"} onContextMenu={(e) => menu(e, i)}>
              {canDisable && (
                <td className="kv-check">
                  <input
                    type="checkbox"
                    checked={isOn(row)}
                    aria-label={T.send(row.name)}
                    onChange={() => op(i, "toggle")}
                  />
                </td>
              )}
              <td>
                <VarInput
                  inputRef={(el) => {
                    nameRefs.current[i] = el;
                  }}
                  value={row.name}
                  label={T.nameField(keyLabel)}
                  onChange={(name) => set(i, { name })}
                />
              </td>
              <td>
                <VarInput value={row.value} label={T.valueField(keyLabel)} nameHint={row.name} onChange={(value) => set(i, { value })} />
              </td>
              <td className="kv-remove">
                <button type="button" className="icon-btn" aria-label={T.remove(row.name)} title={T.remove(row.name)} onClick={() => op(i, "delete")}>
                  <Icon name="trash" size={16} />
                </button>
              </td>
            </tr>
          ))}
          <tr className="kv-ghost">
            {canDisable && <td className="kv-check" />}
            <td>
              <VarInput
                value=""
                label={addLabel}
                placeholder={addLabel}
                onChange={(name) => {
                  focusRow.current = rows.length;
                  onChange([...rows, canDisable ? { name, value: "", enabled: true } : { name, value: "" }]);
                }}
              />
            </td>
            <td />
            <td />
          </tr>
        </tbody>
      </table>
      <div className="kv-actions">
        <button type="button" className="btn btn-small" onClick={() => setBulk(toBulk(rows))}>
          {T.bulkEdit}
        </button>
      </div>
    </div>
  );
}

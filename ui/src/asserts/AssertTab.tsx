// The request editor's Assert tab: one-line checks of the response, kept in the request's asserts.
import type { Assertion } from "../common/model";
import { Icon } from "../frame/icons";
import { editSpec, useTab } from "../tables/edit";
import { VarInput } from "../tables/fields";
import "../tables/tables.css";
import { OPERATORS, operatorOf } from "./catalogue";
import { ASSERT_TAB_TEXTS as T } from "./texts";

const SUGGESTIONS_ID = "assert-target-suggestions";

/** The row "Add check" appends: a status check first, then a body path to fill in. */
export function newAssertion(list: readonly Assertion[]): Assertion {
  return list.length === 0
    ? { target: "res.status", op: "eq", value: "200", enabled: true }
    : { target: "res.body.$.", op: "eq", value: "", enabled: true };
}

export function assertCount(list: readonly Assertion[] | undefined): number {
  return (list ?? []).filter((a) => a.enabled !== false).length;
}

function Codes({ items }: { items: readonly string[] }) {
  return (
    <>
      {items.map((item, i) => (
        <span key={item}>
          {i > 0 && ", "}
          <code>{item}</code>
        </span>
      ))}
    </>
  );
}

export function AssertTab({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  if (!tab) return null;
  const list = tab.spec.asserts ?? [];
  const change = (asserts: Assertion[]) => editSpec(tabId, (spec) => ({ ...spec, asserts }));
  const set = (index: number, patch: Partial<Assertion>) =>
    change(list.map((row, i) => (i === index ? { ...row, ...patch } : row)));

  return (
    <div className="editor-panel">
      <p className="lead">
        {T.hintLead}
        <Codes items={T.targets} />
        {T.hintValues}
        <Codes items={T.examples} />
        {T.hintSaved}
        <code>{T.directive}</code>
        {T.hintTail}
      </p>
      <datalist id={SUGGESTIONS_ID}>
        {T.suggestions.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
      {list.length > 0 && (
        <table className="kv-table kv-checks assert-table">
          <thead>
            <tr>
              <th className="kv-check">
                <span className="sr-only">{T.enabled}</span>
              </th>
              <th>{T.target}</th>
              <th>{T.check}</th>
              <th>{T.value}</th>
              <th className="kv-remove" aria-hidden="true" />
            </tr>
          </thead>
          <tbody>
            {list.map((row, i) => {
              const operator = operatorOf(row.op);
              const on = row.enabled !== false;
              return (
                <tr key={i} className={on ? undefined : "kv-off"}>
                  <td className="kv-check">
                    <input type="checkbox" aria-label={T.enabled} checked={on} onChange={() => set(i, { enabled: !on })} />
                  </td>
                  <td>
                    <VarInput
                      label={T.target}
                      list={SUGGESTIONS_ID}
                      placeholder={T.targetPlaceholder}
                      value={row.target}
                      onChange={(target) => set(i, { target })}
                    />
                  </td>
                  <td>
                    <select className="field" aria-label={T.check} value={row.op} onChange={(e) => set(i, { op: e.target.value })}>
                      {!operator && <option value={row.op}>{row.op}</option>}
                      {OPERATORS.map((entry) => (
                        <option key={entry.op} value={entry.op}>
                          {entry.label}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <VarInput
                      label={T.value}
                      disabled={operator?.noValue}
                      placeholder={operator?.noValue ? "" : (operator?.hint ?? T.valuePlaceholder)}
                      value={operator?.noValue ? "" : (row.value ?? "")}
                      onChange={(value) => set(i, { value })}
                    />
                  </td>
                  <td className="kv-remove">
                    <button type="button" className="icon-btn" aria-label={T.remove} title={T.remove} onClick={() => change(list.filter((_, j) => j !== i))}>
                      <Icon name="trash" size={16} />
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div className="kv-actions">
        <button type="button" className="btn btn-small" onClick={() => change([...list, newAssertion(list)])}>
          <Icon name="add" size={16} />
          {T.add}
        </button>
      </div>
    </div>
  );
}

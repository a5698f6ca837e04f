// The sidebar's History tab: the sends of the open folder, newest first, grouped by day.
import { useMemo, type KeyboardEvent, type MouseEvent } from "react";
import type { HistoryEntry } from "../common/model";
import { modifierLabel } from "../common/platform";
import { openContextMenu, registerContextMenu, SEPARATOR, type MenuEntryInput } from "../frame/context-menu";
import { formatMicros, methodClass, methodLabel, statusClass } from "../spine/format";
import { activeTab, getState, useStore } from "../spine/store";
import { historyActions as h } from "./actions";
import { asEntries, currentRunId, entryName, filterEntries, withDayHeadings } from "./model";
import { HISTORY_TEXTS as T } from "./texts";
import "./history.css";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const IS_MAC = MOD === "⌘";

function rowMenu(entry: HistoryEntry): MenuEntryInput[] {
  const s = getState();
  const tab = activeTab(s);
  const current = currentRunId(tab?.run);
  const picked = s.histSel.includes(entry.id);
  const withStatus = entry.status !== null;
  return [
    { label: T.open, run: () => h.openHistory(entry) },
    { label: T.sendAgain, run: () => h.resend(entry) },
    SEPARATOR,
    withStatus && {
      label: T.compareCurrent,
      disabled: current === null || current === entry.id,
      run: () => current && h.compare(entry.id, current, tab?.id ?? null),
    },
    withStatus && tab !== null && { label: T.compareWith, run: () => tab && h.openComparePick(tab.id, entry.id) },
    withStatus && { label: picked ? T.deselect : T.selectForCompare(MOD), run: () => h.toggleHistSel(entry.id) },
    withStatus && SEPARATOR,
    { label: T.copyCurl, run: () => void h.copyCurl(entry.spec) },
    { label: T.copyUrl, run: () => void h.copyUrl(entry) },
    SEPARATOR,
    { label: T.remove, danger: true, run: () => void h.removeHistory(entry.id) },
  ];
}

function Row({ entry, picked }: { entry: HistoryEntry; picked: boolean }) {
  const click = (e: MouseEvent) => {
    if (IS_MAC ? e.metaKey : e.ctrlKey) h.toggleHistSel(entry.id);
    else h.openHistory(entry);
  };
  const key = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      const box = e.currentTarget.getBoundingClientRect();
      openContextMenu(box.left + 24, box.bottom, rowMenu(entry));
    } else if (e.key === " " && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      h.toggleHistSel(entry.id);
    }
  };
  return (
    <li>
      <button
        type="button"
        className={`hist-row${picked ? " picked" : ""}`}
        title={entry.spec.url}
        aria-pressed={picked}
        onClick={click}
        onKeyDown={key}
        onContextMenu={(e) => registerContextMenu(e, rowMenu(entry))}
      >
        <span className={`tree-method ${methodClass(entry.spec.method)}`}>{methodLabel(entry.spec.method)}</span>
        <span className="hist-name">{entryName(entry)}</span>
        {entry.status !== null ? (
          <span className={`hist-status ${statusClass(entry.status)}`}>{entry.status}</span>
        ) : (
          <span className="hist-status p-err">{T.err}</span>
        )}
        <span className="hist-time">{formatMicros(entry.totalUs)}</span>
      </button>
    </li>
  );
}

function PickBar({ count }: { count: number }) {
  return (
    <div className="hist-pickbar" role="status">
      <span>{T.picked(count)}</span>
      <span className="hist-pickbar-actions">
        <button type="button" className="btn btn-small" onClick={() => h.clearPicks()}>
          {T.clear}
        </button>
        <button type="button" className="btn btn-small btn-primary" disabled={count !== 2} onClick={() => h.comparePicks()}>
          {T.compare}
        </button>
      </span>
    </div>
  );
}

export default function HistoryPane() {
  const raw = useStore((s) => s.history);
  const filter = useStore((s) => s.filter);
  const picks = useStore((s) => s.histSel);
  const entries = useMemo(() => asEntries(raw), [raw]);
  const shown = useMemo(() => withDayHeadings(filterEntries(entries, filter)), [entries, filter]);
  const listed = new Set(entries.map((e) => e.id));
  const pickCount = picks.filter((id) => listed.has(id)).length;
  const emptyMenu = (e: MouseEvent) =>
    registerContextMenu(e, [{ label: T.clearHistory, danger: true, disabled: entries.length === 0, run: () => void h.clearHistory() }], {
      fallback: true,
    });
  return (
    <div className="hist-pane" onContextMenu={emptyMenu}>
      {pickCount > 0 && <PickBar count={pickCount} />}
      <div className="hist-scroll">
        {shown.length === 0 ? (
          <p className="tree-note">{T.empty}</p>
        ) : (
          <ul className="hist-list" aria-label={T.listLabel}>
            {shown.map((item, i) =>
              "heading" in item ? (
                <li key={`day:${i}`} className="hist-day" role="presentation">
                  {item.heading}
                </li>
              ) : (
                <Row key={`entry:${item.entry.id}`} entry={item.entry} picked={picks.includes(item.entry.id)} />
              ),
            )}
          </ul>
        )}
        {entries.length > 0 && (
          <div className="hist-foot">
            <button type="button" className="btn btn-small" onClick={() => void h.clearHistory()}>
              {T.clearHistory}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

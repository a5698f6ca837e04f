// The small dialog that lists the earlier runs of a request to compare one with.
import { useEffect, useMemo, useRef, useState } from "react";
import { Modal } from "../frame/Modal";
import { cancelComparePick, compare } from "../history/actions";
import { asEntries, sameRequestRuns } from "../history/model";
import { formatMicros, statusClass } from "../spine/format";
import { useStore } from "../spine/store";
import { runTime } from "./model";
import { COMPARE_TEXTS as T } from "./texts";
import "./compare.css";

export default function ComparePicker() {
  const pick = useStore((s) => s.comparePick);
  const history = useStore((s) => s.history);
  const entries = useMemo(() => asEntries(history), [history]);
  const [at, setAt] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const against = entries.find((e) => e.id === pick?.against);
  const runs = useMemo(() => (pick ? sameRequestRuns(entries, pick.against) : []), [entries, pick]);

  useEffect(() => setAt(0), [pick?.tabId, pick?.against]);
  useEffect(() => {
    list.current?.querySelector(`[data-at="${at}"]`)?.scrollIntoView({ block: "nearest" });
  }, [at]);

  if (!pick) return null;
  const choose = (id: string) => compare(pick.against, id, pick.tabId);
  const name = against?.path ? against.path.replace(/\.http$/, "") : against?.spec.url || T.thisRequest;

  const key = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setAt((i) => Math.min(runs.length - 1, i + 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setAt((i) => Math.max(0, i - 1));
    } else if (e.key === "Enter" && runs[at]) {
      e.preventDefault();
      choose(runs[at].id);
    }
  };

  return (
    <Modal label={T.pickerLabel} onClose={cancelComparePick} width={520} className="cmp-picker">
      <div onKeyDown={key}>
        <h2>{T.pickerTitle}</h2>
        <p className="dim-text">{T.pickerHint(name)}</p>
        {runs.length === 0 ? (
          <p className="dim-text">{T.pickerEmpty}</p>
        ) : (
          <ul className="cmp-picker-list" role="listbox" aria-label={T.pickerLabel} ref={list} tabIndex={0} aria-activedescendant={`cmp-pick-${at}`}>
            {runs.map((run, i) => (
              <li
                key={run.id}
                id={`cmp-pick-${i}`}
                data-at={i}
                role="option"
                aria-selected={i === at}
                className={`cmp-pick${i === at ? " on" : ""}`}
                onMouseMove={() => setAt(i)}
                onClick={() => choose(run.id)}
              >
                <span className={`cmp-chip ${statusClass(run.status ?? 0)}`}>{run.status}</span>
                <span className="cmp-pick-when">{runTime(run.at)}</span>
                {run.env && <span className="cmp-pick-env">{run.env}</span>}
                {!run.stored && <span className="cmp-pick-note">{T.notStoredShort}</span>}
                <span className="cmp-pick-time">{formatMicros(run.totalUs)}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );
}

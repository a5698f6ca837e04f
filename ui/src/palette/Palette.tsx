// The command palette: one fuzzy list over requests, commands, folders, settings, environments and the
// lines of the last response. Loaded on first use.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { modifierLabel } from "../common/platform";
import { methodClass, methodLabel } from "../spine/format";
import { useStore } from "../spine/store";
import { parseQuery } from "./fuzzy";
import { indexRequests, listFor, responseBody, type PaletteItem } from "./items";
import { pinnedActions } from "./pinned";
import { PALETTE_TEXTS } from "./texts";
import "./palette.css";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const MOD_PLUS = MOD === "⌘" ? "⌘" : "Ctrl+";

export { fuzzy } from "./fuzzy";

export interface PaletteProps {
  onClose: () => void;
  initial?: string;
  onImport: (tab: "file" | "paste") => void;
}

function placeholder(pinned: boolean, mode: string): string {
  if (pinned) return PALETTE_TEXTS.placeholderPinned;
  if (mode === "envs") return PALETTE_TEXTS.placeholderEnv;
  if (mode === "lines") return PALETTE_TEXTS.placeholderLines;
  return PALETTE_TEXTS.placeholder;
}

export function Palette({ onClose, initial = "", onImport }: PaletteProps) {
  const state = useStore((s) => s);
  const [query, setQuery] = useState(initial);
  const [pinned, setPinned] = useState<PaletteItem | null>(null);
  const [selected, setSelected] = useState(0);
  const [indexed, setIndexed] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<Element | null>(null);

  const root = state.workspace?.root ?? null;
  const tree = state.workspace?.tree ?? null;
  useEffect(() => {
    if (!root || !tree) return;
    let live = true;
    void indexRequests(root, tree).then((n) => live && n > 0 && setIndexed((k) => k + 1));
    return () => {
      live = false;
    };
  }, [root, tree]);

  useLayoutEffect(() => {
    returnFocus.current = document.activeElement;
    input.current?.focus();
    return () => {
      if (returnFocus.current instanceof HTMLElement) returnFocus.current.focus();
    };
  }, []);

  const { mode, text } = parseQuery(query);
  const env = { mod: MOD_PLUS, setQuery, onImport };
  const items = useMemo(
    () => (pinned ? pinnedActions(pinned, MOD_PLUS, text) : listFor(state, env, mode, text)),
    // `indexed` redraws the list once the request bodies have been read.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state, pinned, mode, text, indexed],
  );

  useEffect(() => setSelected(0), [query, pinned]);
  useLayoutEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
  }, [selected, items]);

  const run = (item: PaletteItem, send: boolean) => {
    if (item.keepOpen) {
      void item.run({ send });
      return;
    }
    onClose();
    setTimeout(() => void item.run({ send }), 0);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    switch (e.key) {
      case "ArrowDown":
        setSelected((i) => Math.min(items.length - 1, i + 1));
        break;
      case "ArrowUp":
        setSelected((i) => Math.max(0, i - 1));
        break;
      case "Enter":
        if (items[selected]) run(items[selected], e.ctrlKey || e.metaKey);
        break;
      case "Escape":
        onClose();
        break;
      case "Tab":
        if (pinned) setPinned(null);
        else if (items[selected]?.path) {
          setPinned(items[selected]);
          setQuery("");
        }
        break;
      case "Backspace":
        if (pinned && query === "") setPinned(null);
        else return;
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  let empty: string = PALETTE_TEXTS.nothing;
  if (!pinned && mode === "lines" && !(state.tabs.find((t) => t.id === state.activeId) && responseBodyOf(state)))
    empty = PALETTE_TEXTS.noResponse;
  else if (!pinned && mode === "requests" && !state.workspace) empty = PALETTE_TEXTS.noFolder;

  const rows: React.ReactNode[] = [];
  let lastGroup = "";
  const requestCount = items.filter((i) => i.group === PALETTE_TEXTS.groupRequests).length;
  items.forEach((item, i) => {
    const group = pinned ? PALETTE_TEXTS.actionsFor(pinned.label) : item.group;
    if (group !== lastGroup) {
      lastGroup = group;
      rows.push(
        <div key={`g:${group}`} className="pal-group" role="presentation">
          {group === PALETTE_TEXTS.groupRequests ? `${group} · ${requestCount}` : group}
        </div>,
      );
    }
    const isSelected = i === selected;
    rows.push(
      <div
        key={item.key}
        id={`pal-${i}`}
        role="option"
        aria-selected={isSelected}
        className="pal-row"
        onMouseMove={() => !isSelected && setSelected(i)}
        onClick={(e) => run(item, e.ctrlKey || e.metaKey)}
      >
        {item.method !== undefined && item.method !== null && (
          <span className={`method ${methodClass(item.method)}`}>{methodLabel(item.method)}</span>
        )}
        {item.dot && <span className="env-dot" style={{ background: item.dot }} aria-hidden="true" />}
        <span className={item.group === PALETTE_TEXTS.groupLines ? "pal-label pal-code" : "pal-label"}>{item.label}</span>
        {item.meta && <span className="pal-meta">{item.meta}</span>}
        {item.kbd ? <kbd className="pal-kbd">{item.kbd}</kbd> : isSelected && <kbd className="pal-kbd">↵</kbd>}
      </div>,
    );
  });

  return (
    <div className="scrim pal-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="palette" role="dialog" aria-modal="true" aria-label={PALETTE_TEXTS.label} onKeyDown={onKeyDown}>
        <div className="pal-input-row">
          {pinned && <span className="pal-pin">{pinned.label}</span>}
          <input
            ref={input}
            className="pal-input"
            role="combobox"
            aria-expanded="true"
            aria-controls="pal-list"
            aria-activedescendant={items.length > 0 ? `pal-${selected}` : undefined}
            aria-label={PALETTE_TEXTS.label}
            placeholder={placeholder(pinned !== null, mode)}
            value={query}
            spellCheck={false}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        {!pinned && (
          <div className="pal-chips">
            <span>{PALETTE_TEXTS.narrow}</span>
            {PALETTE_TEXTS.chips.map((c) => (
              <button
                key={c.prefix}
                type="button"
                tabIndex={-1}
                className="pal-chip"
                aria-pressed={query === c.prefix}
                onClick={() => {
                  setQuery(query === c.prefix ? "" : c.prefix);
                  input.current?.focus();
                }}
              >
                {c.label}
              </button>
            ))}
          </div>
        )}
        <div className="pal-list" id="pal-list" role="listbox" ref={list} aria-label={PALETTE_TEXTS.label}>
          {items.length === 0 ? <p className="pal-empty">{empty}</p> : rows}
        </div>
        <div className="pal-foot">
          <span>
            <kbd>↑</kbd>
            <kbd>↓</kbd>
            {PALETTE_TEXTS.footNavigate}
          </span>
          <span>
            <kbd>↵</kbd>
            {PALETTE_TEXTS.footOpen}
          </span>
          <span>
            <kbd>{MOD}</kbd>
            <kbd>↵</kbd>
            {PALETTE_TEXTS.footSend}
          </span>
          <span>
            <kbd>⇥</kbd>
            {PALETTE_TEXTS.footActions}
          </span>
          <span className="pal-foot-note">{PALETTE_TEXTS.footFuzzy}</span>
        </div>
      </div>
    </div>
  );
}

function responseBodyOf(state: { tabs: { id: string; run: { kind: string; [k: string]: unknown } }[]; activeId: string | null }) {
  const tab = state.tabs.find((t) => t.id === state.activeId);
  return tab ? responseBody(tab.run) : null;
}

export default Palette;

// The variable-aware text fields: a one-line input and a multi-line area that colour their {{templates}},
// explain them on hover and complete names after "{{". The coloured mirror sits behind the transparent
// input and only draws the lines on screen, so a long body is not coloured again on every key.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
  type RefObject,
} from "react";
import type { Variables } from "../common/model";
import { currentVars, useStore } from "../spine/store";
import { envColour } from "../spine/format";
import { acceptEdit, completionList, completionTrigger, type CompletionList, type Row, type Trigger } from "./completion";
import { colourLine, lineOf, lineStarts, startsAfter, templateUnder, windowOf, type Piece, type TextWindow } from "./mirror";
import { installFieldMenu } from "./menu";
import { fieldContext, hintFor, placeHint, type Hint } from "./hints";
import { offsetAt, pointOf } from "./geometry";
import { FIELD_TEXTS } from "./texts";
import { createVariable } from "./variables";
import { changeBetween, EditHistory, editKind } from "./history";
import "./fields.css";

type TextEl = HTMLInputElement | HTMLTextAreaElement;

export interface VarInputProps {
  value: string;
  onChange: (value: string) => void;
  /** Defaults to the current variables (script globals over the selected environment). */
  vars?: Variables;
  placeholder?: string;
  className?: string;
  label: string;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  onPaste?: (e: ClipboardEvent<HTMLInputElement>) => void;
  inputRef?: Ref<HTMLInputElement>;
  autoFocus?: boolean;
  /** The name "Make variable from selection" proposes, e.g. the key of the row the field is in. */
  nameHint?: string;
  invalid?: boolean;
  readOnly?: boolean;
  id?: string;
}

export interface VarTextAreaProps {
  value: string;
  onChange: (value: string) => void;
  vars?: Variables;
  json?: boolean;
  placeholder?: string;
  label: string;
  onKeyDown?: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  areaRef?: Ref<HTMLTextAreaElement>;
  nameHint?: string;
  className?: string;
  invalid?: boolean;
  readOnly?: boolean;
  id?: string;
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (!ref) return;
  if (typeof ref === "function") ref(value);
  else (ref as { current: T | null }).current = value;
}

// Keyed by place, not by offset: a key typed into a line moves the offsets of every piece after it, and
// new keys would have every one of those drawn anew instead of only the piece that changed.
function Pieces({ pieces }: { pieces: Piece[] }) {
  return (
    <>
      {pieces.map((p, i) =>
        p.cls ? (
          <span key={i} className={p.cls}>
            {p.text}
          </span>
        ) : (
          p.text
        ),
      )}
    </>
  );
}

interface OpenList {
  trigger: Trigger;
  list: CompletionList;
  selected: number;
  left: number;
  top: number;
}

const ROW_H = 28;
const VISIBLE_ROWS = 8;
const LIST_W = 380;

// Completion: the popup's state and the keys it takes. Shared by both fields.
function useCompletion(el: RefObject<TextEl | null>, vars: Variables) {
  const [open, setOpen] = useState<OpenList | null>(null);
  const openRef = useRef<OpenList | null>(null);
  // The "{{" whose list Escape closed: it stays closed until Ctrl+Space.
  const suppressed = useRef<number | null>(null);
  openRef.current = open;

  const close = useCallback(() => setOpen(null), []);

  const update = useCallback(
    (opening: boolean, forced = false) => {
      const field = el.current;
      if (!field) return;
      const caret = field.selectionStart ?? 0;
      if (caret !== field.selectionEnd) return setOpen(null);
      const trigger = completionTrigger(field.value, caret);
      if (!trigger) return setOpen(null);
      if (forced) suppressed.current = null;
      if (suppressed.current === trigger.braces) return setOpen(null);
      if (!opening && !openRef.current) return;
      const list = completionList(fieldContext(vars, field.value), trigger.query);
      const at = pointOf(field, trigger.braces);
      const height = Math.min(list.rows.length, VISIBLE_ROWS) * ROW_H + (list.note ? ROW_H : 0) + 8;
      let top = at.bottom + 4;
      if (top + height > window.innerHeight && at.top - 4 - height >= 0) top = at.top - 4 - height;
      const left = Math.min(Math.max(at.left - 10, 8), window.innerWidth - LIST_W - 8);
      setOpen({ trigger, list, selected: 0, left, top });
    },
    [el, vars],
  );

  const accept = useCallback(
    async (row: Row) => {
      const field = el.current;
      const state = openRef.current;
      if (!field || !state) return;
      let name = row.name;
      if (row.create) {
        const made = await createVariable(row.name);
        if (made === null) return setOpen(null);
        name = made;
      }
      const caret = field.selectionStart ?? state.trigger.start;
      const edit = acceptEdit(field.value, state.trigger, caret, name, row.partial === true);
      field.focus();
      field.setSelectionRange(edit.from, edit.to);
      // execCommand keeps the insertion on the undo stack and raises the input event React listens to.
      const done = typeof document.execCommand === "function" && document.execCommand("insertText", false, edit.insert);
      if (!done) {
        field.setRangeText(edit.insert, edit.from, edit.to, "end");
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
      field.setSelectionRange(edit.caret, edit.caret);
      if (edit.keepOpen) update(true);
      else setOpen(null);
    },
    [el, update],
  );

  // True when the key was the list's.
  const onKey = useCallback(
    (e: KeyboardEvent<TextEl>): boolean => {
      if (e.key === " " && e.ctrlKey) {
        e.preventDefault();
        update(true, true);
        return true;
      }
      const state = openRef.current;
      if (!state) return false;
      const count = state.list.rows.length;
      if (e.key === "Escape") {
        suppressed.current = state.trigger.braces;
        setOpen(null);
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        if (count === 0) return false;
        const step = e.key === "ArrowDown" ? 1 : -1;
        setOpen({ ...state, selected: (state.selected + step + count) % count });
      } else if ((e.key === "Enter" || e.key === "Tab") && !e.shiftKey) {
        if (count === 0) {
          setOpen(null);
          return false;
        }
        void accept(state.list.rows[state.selected]);
      } else {
        return false;
      }
      e.preventDefault();
      e.stopPropagation();
      return true;
    },
    [accept, update],
  );

  return { open, update, accept, close, onKey, setSelected: (i: number) => open && setOpen({ ...open, selected: i }) };
}

function Highlighted({ name, positions }: { name: string; positions: number[] }) {
  const marks = new Set(positions);
  const out: ReactNode[] = [];
  let run = "";
  let marked = false;
  const flush = (i: number) => {
    if (run) out.push(marked ? <mark key={i}>{run}</mark> : run);
    run = "";
  };
  [...name].forEach((ch, i) => {
    if (marks.has(i) !== marked) {
      flush(i);
      marked = !marked;
    }
    run += ch;
  });
  flush(name.length);
  return <>{out}</>;
}

function CompletionPopup({
  open,
  onPick,
  onHover,
  listId,
}: {
  open: OpenList;
  onPick: (row: Row) => void;
  onHover: (i: number) => void;
  listId: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const list = ref.current;
    const row = list?.querySelector<HTMLElement>(`[data-row="${open.selected}"]`);
    if (!list || !row) return;
    if (row.offsetTop < list.scrollTop) list.scrollTop = row.offsetTop;
    else if (row.offsetTop + ROW_H > list.scrollTop + list.clientHeight) list.scrollTop = row.offsetTop + ROW_H - list.clientHeight;
  }, [open.selected]);
  return (
    <div className="vf-popup" style={{ left: open.left, top: open.top, width: LIST_W }} onMouseDown={(e) => e.preventDefault()}>
      {open.list.note && <div className="vf-note">{open.list.note}</div>}
      <div ref={ref} id={listId} className="vf-list" role="listbox" aria-label={FIELD_TEXTS.listLabel} style={{ maxHeight: ROW_H * VISIBLE_ROWS }}>
        {open.list.rows.map((row, i) => (
          <div
            key={row.name + i}
            id={`${listId}-${i}`}
            data-row={i}
            role="option"
            aria-selected={i === open.selected}
            className={`vf-row${i === open.selected ? " active" : ""}${row.missing ? " missing" : ""}`}
            onMouseEnter={() => onHover(i)}
            onClick={() => onPick(row)}
          >
            {row.create ? (
              <span className="vf-name">{FIELD_TEXTS.createVariable(row.name)}</span>
            ) : (
              <>
                <span className="vf-name">
                  <Highlighted name={row.name} positions={row.positions} />
                </span>
                <span className="vf-preview">{row.preview}</span>
                <span className="vf-source">{row.source}</span>
              </>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

interface ShownHint {
  hint: Hint;
  left: number;
  top: number;
}

function HintBox({ shown }: { shown: ShownHint }) {
  const { hint } = shown;
  return (
    <div className="vf-hint" role="tooltip" style={{ left: shown.left, top: shown.top }}>
      <div className="vf-hint-head">
        <code>{hint.head}</code>
        {hint.tag?.kind === "request" && <span className="vf-tag">{hint.tag.text}</span>}
        {hint.tag?.kind === "env" && (
          <span className="vf-tag">
            <span className="vf-dot" style={{ background: envColour(hint.tag.env) }} />
            {hint.tag.text}
          </span>
        )}
      </div>
      {hint.lines.map((line, i) => (
        <p key={i} className={line.tone ? `vf-hint-${line.tone}` : undefined}>
          {line.text}
          {line.strong && <strong>{line.strong}</strong>}
          {line.after}
        </p>
      ))}
    </div>
  );
}

let listIds = 0;

installFieldMenu();

// Hover hints: which template is under the pointer, read from the text and the pointer position.
function useHint(el: RefObject<TextEl | null>, vars: Variables, hidden: boolean) {
  const [shown, setShown] = useState<ShownHint | null>(null);
  const key = useRef("");
  const onMove = useCallback(
    (x: number, y: number) => {
      const field = el.current;
      if (!field) return;
      const at = offsetAt(field, x, y);
      const found = at && templateUnder(field.value, at.line, at.column);
      if (!found) {
        key.current = "";
        return setShown(null);
      }
      const id = `${found.offset}:${found.template}`;
      if (id === key.current) return;
      key.current = id;
      const rect = pointOf(field, found.offset);
      const pos = placeHint(rect, { width: window.innerWidth, height: window.innerHeight });
      setShown({ hint: hintFor(found.template, found.name, fieldContext(vars, field.value)), left: pos.left, top: pos.top });
    },
    [el, vars],
  );
  const leave = useCallback(() => {
    key.current = "";
    setShown(null);
  }, []);
  return { shown: hidden ? null : shown, onMove, leave };
}

// What every field has: its variables, its element, completion and hints, and the attributes and
// surroundings these give the element.
function useField<T extends TextEl>(props: { vars?: Variables; id?: string; nameHint?: string; label: string; invalid?: boolean; readOnly?: boolean }, outer: Ref<T> | undefined) {
  const storeVars = useStore(currentVars);
  const vars = props.vars ?? storeVars;
  const el = useRef<T | null>(null);
  const completion = useCompletion(el as RefObject<TextEl | null>, vars);
  const hint = useHint(el as RefObject<TextEl | null>, vars, completion.open !== null);
  const [listId] = useState(() => `vf-list-${++listIds}`);
  const attrs = {
    ref: (node: T | null) => {
      el.current = node;
      assignRef(outer, node);
    },
    id: props.id,
    className: "vf-input",
    "data-varfield": "",
    "data-name-hint": props.nameHint,
    "aria-label": props.label,
    "aria-invalid": props.invalid || undefined,
    "aria-autocomplete": "list" as const,
    "aria-expanded": completion.open !== null,
    "aria-controls": completion.open ? listId : undefined,
    readOnly: props.readOnly,
    spellCheck: false,
    onBlur: completion.close,
  };
  const frame = (kind: string, className: string | undefined) => ({
    className: `vf ${kind}${className ? " " + className : ""}`,
    onMouseMove: (e: { clientX: number; clientY: number }) => hint.onMove(e.clientX, e.clientY),
    onMouseLeave: hint.leave,
  });
  // True when the key was the completion list's.
  const takeKey = (e: KeyboardEvent<T>): boolean => {
    hint.leave();
    return completion.onKey(e as KeyboardEvent<TextEl>);
  };
  const popups = (
    <>
      {completion.open && (
        <CompletionPopup open={completion.open} listId={listId} onPick={(r) => void completion.accept(r)} onHover={completion.setSelected} />
      )}
      {hint.shown && <HintBox shown={hint.shown} />}
    </>
  );
  return { vars, el, completion, hint, listId, attrs, frame, takeKey, popups };
}

// The coloured lines from..to of the text, for a mirror.
function mirrorLines(value: string, starts: number[], from: number, to: number, vars: Variables, json: boolean): ReactNode[] {
  const lines: ReactNode[] = [];
  for (let i = from; i < to; i++) {
    const end = i + 1 < starts.length ? starts[i + 1] - 1 : value.length;
    lines.push(<VisibleLine key={i} text={value.slice(starts[i], end)} vars={vars} json={json} />);
  }
  return lines;
}

export function VarInput(props: VarInputProps) {
  const { vars, el, completion, listId, attrs, frame, takeKey, popups } = useField<HTMLInputElement>(props, props.inputRef);
  const mirror = useRef<HTMLDivElement>(null);
  const pieces = useMemo(() => colourLine(props.value, vars, false), [props.value, vars]);
  const sync = () => {
    if (mirror.current && el.current) mirror.current.style.transform = `translateX(${-el.current.scrollLeft}px)`;
  };
  // Not on every render: reading the scroll position forces a layout of the whole page, which costs
  // most while a long body next to this field is being typed into.
  useLayoutEffect(sync, [props.value]);
  return (
    <div {...frame("vf-line", props.className)}>
      <div className="vf-mirror" aria-hidden="true">
        <div ref={mirror} className="vf-mirror-text">
          <Pieces pieces={pieces} />
        </div>
      </div>
      <input
        {...attrs}
        value={props.value}
        placeholder={props.placeholder}
        aria-activedescendant={completion.open && completion.open.list.rows.length > 0 ? `${listId}-${completion.open.selected}` : undefined}
        role="combobox"
        autoFocus={props.autoFocus}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        onChange={(e) => {
          props.onChange(e.target.value);
          queueMicrotask(() => completion.update(true));
        }}
        onKeyDown={(e) => {
          if (takeKey(e)) return;
          props.onKeyDown?.(e);
        }}
        onSelect={() => {
          sync();
          completion.update(false);
        }}
        onScroll={sync}
        onPaste={props.onPaste}
      />
      {popups}
    </div>
  );
}

const OVERSCAN = 30;

function SmallTextArea(props: VarTextAreaProps) {
  const { vars, el, completion, hint, attrs, frame, takeKey, popups } = useField<HTMLTextAreaElement>(props, props.areaRef);
  const [view, setView] = useState({ top: 0, left: 0, height: 400, lineHeight: 20 });
  const starts = useMemo(() => lineStarts(props.value), [props.value]);

  const measure = useCallback(() => {
    const field = el.current;
    if (!field) return;
    const lineHeight = parseFloat(getComputedStyle(field).lineHeight) || 20;
    setView((v) =>
      v.top === field.scrollTop && v.left === field.scrollLeft && v.height === field.clientHeight && v.lineHeight === lineHeight
        ? v
        : { top: field.scrollTop, left: field.scrollLeft, height: field.clientHeight, lineHeight },
    );
  }, []);
  useLayoutEffect(measure, [measure]);
  useEffect(() => {
    const field = el.current;
    if (!field || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(field);
    return () => observer.disconnect();
  }, [measure]);

  const first = Math.max(0, Math.floor(view.top / view.lineHeight) - OVERSCAN);
  const last = Math.min(starts.length, Math.ceil((view.top + view.height) / view.lineHeight) + OVERSCAN);
  const lines = mirrorLines(props.value, starts, first, last, vars, props.json === true);

  return (
    <div {...frame("vf-area", props.className)}>
      <div className="vf-mirror" aria-hidden="true">
        <div className="vf-mirror-text" style={{ transform: `translate(${-view.left}px, ${first * view.lineHeight - view.top}px)` }}>
          {lines}
        </div>
      </div>
      <textarea
        {...attrs}
        value={props.value}
        placeholder={props.placeholder}
        wrap="off"
        onChange={(e) => {
          props.onChange(e.target.value);
          queueMicrotask(() => completion.update(true));
        }}
        onKeyDown={(e) => {
          if (takeKey(e)) return;
          if (tabInsert(e, props.readOnly)) return;
          props.onKeyDown?.(e);
        }}
        onSelect={() => completion.update(false)}
        onScroll={() => {
          hint.leave();
          measure();
        }}
      />
      {popups}
    </div>
  );
}

// Past this size the area holds only the lines around the view: the webview lays out the whole text of
// a text area again on every key, which costs tens of milliseconds for a megabyte. Below half of it the
// plain area comes back (the gap keeps a body near the limit from switching on every key).
const LARGE_TEXT = 256 * 1024;
// The lines the area holds: two views' worth, and never fewer than this. Each key costs more the more
// lines the area and its coloured mirror hold (150 about 1 ms more than 100, 400 about 3 ms more), and a
// smaller window is also quicker to move (about 60 ms instead of 85 for 150); it moves more often, after
// about half a view.
const WINDOW_LINES = 100;

function windowLines(view: number): number {
  return Math.max(WINDOW_LINES, 2 * view);
}

export function VarTextArea(props: VarTextAreaProps) {
  const [large, setLarge] = useState(props.value.length > LARGE_TEXT);
  const next = large ? props.value.length > LARGE_TEXT / 2 : props.value.length > LARGE_TEXT;
  if (next !== large) setLarge(next);
  return next ? <LargeTextArea {...props} /> : <SmallTextArea {...props} />;
}

function tabInsert(e: KeyboardEvent<HTMLTextAreaElement>, readOnly: boolean | undefined): boolean {
  if (e.key !== "Tab" || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || readOnly) return false;
  e.preventDefault();
  const field = e.currentTarget;
  if (!(typeof document.execCommand === "function" && document.execCommand("insertText", false, "  "))) {
    field.setRangeText("  ", field.selectionStart, field.selectionEnd, "end");
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
  return true;
}

// The sheet's width in whole steps: a width that changed with every key of the longest line would lay
// the whole sheet out again each time.
function sheetColumns(longest: number): number {
  return Math.ceil((longest + 2) / 64) * 64;
}

function LargeTextArea(props: VarTextAreaProps) {
  const { vars, el, completion, hint, attrs, frame, takeKey, popups } = useField<HTMLTextAreaElement>(props, props.areaRef);
  const scroller = useRef<HTMLDivElement>(null);
  const value = props.value;
  // The line starts of the text this area itself produced, worked out from the change alone.
  const startsOfNext = useRef<{ text: string; starts: number[] } | null>(null);
  const starts = useMemo(() => (startsOfNext.current?.text === value ? startsOfNext.current.starts : lineStarts(value)), [value]);
  const [win, setWin] = useState<TextWindow>(() => windowOf(starts, value.length, 0, WINDOW_LINES));
  const [lineHeight, setLineHeight] = useState(20);
  // The text this area last produced: any other value came from elsewhere.
  const known = useRef(value);
  // What a key produces is the text before the lines held, the lines and the text after, kept in parts
  // until something reads it whole (about a millisecond a megabyte): this area only takes slices of one
  // part at a time from it, which leaves it so.
  const ours = known.current === value;
  // A change from elsewhere (a new body, formatting) can leave the held part outside the text.
  if (!ours && (win.start > value.length || value.length - win.tail < win.start || (win.start > 0 && value[win.start - 1] !== "\n"))) {
    setWin(windowOf(starts, value.length, 0, WINDOW_LINES));
  }
  const end = Math.max(win.start, value.length - win.tail);
  const text = value.slice(win.start, end);
  const firstLine = lineOf(starts, win.start);
  const lastLine = lineOf(starts, end) + 1;
  const longest = useMemo(() => {
    let most = 0;
    for (let i = 0; i < starts.length; i++) most = Math.max(most, (i + 1 < starts.length ? starts[i + 1] - 1 : value.length) - starts[i]);
    return most;
  }, [starts, value.length]);

  useLayoutEffect(() => {
    if (el.current) setLineHeight(parseFloat(getComputedStyle(el.current).lineHeight) || 20);
  }, []);

  // Undo and redo of this mode: the area's own undo is lost whenever it is given other lines.
  const [history] = useState(() => new EditHistory());
  // A text from elsewhere: the steps no longer fit it.
  if (!ours) {
    history.clear();
    known.current = value;
  }
  // Where the selection and the view go once the area holds the text of an undo or redo.
  const restore = useRef<{ selection: [number, number]; line: number } | null>(null);
  const step = (redo: boolean) => {
    if (props.readOnly) return;
    const done = redo ? history.redo(value) : history.undo(value);
    if (!done) return;
    const after = lineStarts(done.text);
    const line = lineOf(after, done.selection[0]);
    const size = windowLines(scroller.current ? Math.ceil(scroller.current.clientHeight / lineHeight) : 0);
    const first = Math.max(0, line - size / 2);
    const last = Math.max(first + size, lineOf(after, done.selection[1]) + size / 4);
    setWin(windowOf(after, done.text.length, first, last));
    startsOfNext.current = { text: done.text, starts: after };
    restore.current = { selection: done.selection, line };
    known.current = done.text;
    props.onChange(done.text);
  };
  const stepRef = useRef(step);
  stepRef.current = step;
  useLayoutEffect(() => {
    const wanted = restore.current;
    const field = el.current;
    const box = scroller.current;
    if (!wanted || !field || !box) return;
    restore.current = null;
    const clamp = (n: number) => Math.min(Math.max(n - win.start, 0), field.value.length);
    field.focus({ preventScroll: true });
    field.setSelectionRange(clamp(wanted.selection[0]), clamp(wanted.selection[1]));
    const top = wanted.line * lineHeight;
    if (top < box.scrollTop || top + lineHeight > box.scrollTop + box.clientHeight) box.scrollTop = Math.max(0, top - box.clientHeight / 2);
  });
  // Undo and redo from elsewhere than the keys (the webview's own menu, execCommand) take the same way
  // where the webview lets them be stopped.
  useEffect(() => {
    const field = el.current;
    if (!field) return;
    const before = (event: InputEvent) => {
      if ((event.inputType !== "historyUndo" && event.inputType !== "historyRedo") || !event.cancelable) return;
      event.preventDefault();
      stepRef.current(event.inputType === "historyRedo");
    };
    field.addEventListener("beforeinput", before);
    return () => field.removeEventListener("beforeinput", before);
  }, []);

  // The window follows the view: when the view nears its edge, the lines around the view take its place,
  // and a caret inside keeps its place in the text.
  const follow = useCallback(() => {
    const box = scroller.current;
    const field = el.current;
    if (!box || !field) return;
    const top = Math.floor(box.scrollTop / lineHeight);
    const bottom = Math.ceil((box.scrollTop + box.clientHeight) / lineHeight);
    const size = windowLines(bottom - top);
    const margin = size / 8;
    if (top >= firstLine + margin && (bottom <= lastLine - margin || lastLine >= starts.length)) return;
    if (top >= firstLine && bottom <= lastLine && firstLine === 0 && lastLine >= starts.length) return;
    const from = Math.max(0, top - size / 2 + (bottom - top) / 2);
    const next = windowOf(starts, value.length, Math.floor(from), Math.floor(from) + size);
    if (next.start === win.start && next.tail === win.tail) return;
    const focused = document.activeElement === field;
    const selection = [win.start + field.selectionStart, win.start + field.selectionEnd];
    setWin(next);
    if (focused) {
      queueMicrotask(() => {
        const length = value.length - next.tail - next.start;
        const clamp = (n: number) => Math.min(Math.max(n - next.start, 0), length);
        field.setSelectionRange(clamp(selection[0]), clamp(selection[1]));
      });
    }
  }, [firstLine, lastLine, lineHeight, starts, value.length, win]);

  const lines = mirrorBlocks(value, starts, firstLine, lastLine, vars, props.json === true);

  return (
    <div {...frame("vf-area vf-large", props.className)}>
      <div
        ref={scroller}
        className="vf-scroller"
        onScroll={() => {
          hint.leave();
          follow();
        }}
      >
        <div className="vf-sheet" style={{ height: starts.length * lineHeight, width: `calc(${sheetColumns(longest)}ch + 2 * var(--pad-x))` }}>
          <div className="vf-window" style={{ top: firstLine * lineHeight }}>
            <div className="vf-mirror-text vf-window-mirror" aria-hidden="true">
              {lines}
            </div>
            <textarea
              {...attrs}
              value={text}
              style={{ height: (lastLine - firstLine) * lineHeight }}
              wrap="off"
              onChange={(e) => {
                const field = e.currentTarget;
                const held = field.value;
                const inHeld = changeBetween(text, held, field.selectionEnd);
                const change = { ...inHeld, at: win.start + inHeld.at };
                history.record(change, editKind((e.nativeEvent as InputEvent).inputType));
                const next = value.slice(0, win.start) + held + value.slice(value.length - win.tail);
                startsOfNext.current = { text: next, starts: startsAfter(starts, change) };
                known.current = next;
                props.onChange(next);
                queueMicrotask(() => completion.update(true));
              }}
              onMouseDown={() => history.seal()}
              onKeyDown={(e) => {
                // An accepted completion is a step of its own, not the end of the typing before it.
                if (completion.open && (e.key === "Enter" || e.key === "Tab")) history.seal();
                if (takeKey(e)) return;
                const key = e.key.toLowerCase();
                if ((key === "z" || key === "y") && (e.ctrlKey || e.metaKey) && !e.altKey) {
                  e.preventDefault();
                  step(key === "y" || e.shiftKey);
                  return;
                }
                if (/^(Arrow|Home|End|Page)/.test(e.key)) history.seal();
                if (tabInsert(e, props.readOnly)) return;
                // Select all takes the whole text, not only the lines held.
                if (e.key.toLowerCase() === "a" && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey) {
                  e.preventDefault();
                  setWin({ start: 0, tail: 0 });
                  const field = e.currentTarget;
                  queueMicrotask(() => field.select());
                  return;
                }
                props.onKeyDown?.(e);
              }}
              onSelect={() => completion.update(false)}
            />
          </div>
        </div>
      </div>
      {popups}
    </div>
  );
}

// A line keeps its colouring while its text and the variables stay the same.
const VisibleLine = memoLine();

// The long text's mirror in blocks of lines at fixed places in the text: a key changes one block, and
// only its lines are compared again, not all the lines held.
const BLOCK_LINES = 20;

function mirrorBlocks(value: string, starts: number[], from: number, to: number, vars: Variables, json: boolean): ReactNode[] {
  const blocks: ReactNode[] = [];
  for (let first = from; first < to; first = (Math.floor(first / BLOCK_LINES) + 1) * BLOCK_LINES) {
    const last = Math.min(to, (Math.floor(first / BLOCK_LINES) + 1) * BLOCK_LINES);
    const end = last < starts.length ? starts[last] - 1 : value.length;
    blocks.push(<MirrorBlock key={Math.floor(first / BLOCK_LINES)} text={value.slice(starts[first], end)} vars={vars} json={json} />);
  }
  return blocks;
}

const MirrorBlock = memo(function MirrorBlock({ text, vars, json }: { text: string; vars: Variables; json: boolean }) {
  return (
    <>
      {text.split("\n").map((line, i) => (
        <VisibleLine key={i} text={line} vars={vars} json={json} />
      ))}
    </>
  );
});

function memoLine() {
  const Line = ({ text, vars, json }: { text: string; vars: Variables; json: boolean }) => (
    <div className="vf-mirror-line">
      <Pieces pieces={colourLine(text, vars, json)} />
      {"\n"}
    </div>
  );
  return memo(Line);
}

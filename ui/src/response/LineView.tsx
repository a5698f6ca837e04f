// The line view of the Pretty and Raw tabs: a virtual list of JSON or plain lines with folding, the jump
// of the command palette and each line's context menu.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from "react";
import { registerContextMenu, SEPARATOR, type MenuEntryInput } from "../frame/context-menu";
import { copyText } from "../spine/bridge";
import { toast } from "../spine/notify";
import { foldAllSet, lineKey, lineText, lineValue, visibleLines, type JsonLine } from "./json-lines";
import { gutterWidth } from "./present";
import { RESPONSE_TEXTS as T } from "./texts";
import { afterFirstPaint, bodyViewHeight, bodyViewWidth } from "./remembered-height";

const OVERSCAN = 20;
const HIGHLIGHT_MS = 1400;

export interface LineViewProps {
  lines: JsonLine[];
  lineHeight: number;
  wrap: boolean;
  foldable: boolean;
  /** Offer paths and references (off for a filter result). */
  paths: boolean;
  copyAll: () => string;
  reference?: (path: string) => string | null;
  saveVariable?: (value: string, name: string) => void;
}

async function copy(text: string, done: string): Promise<void> {
  await copyText(text);
  toast(done);
}

export function LineView({ lines, lineHeight, wrap, foldable, paths, copyAll, reference, saveVariable }: LineViewProps) {
  const [folded, setFolded] = useState<Set<number>>(() => new Set());
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(bodyViewHeight.first);
  const [flash, setFlash] = useState<number | null>(null);
  // The rows beyond the view are drawn only after the first paint: a new view (each answer makes one)
  // then lays out and paints the rows that show, and the answer is on screen that much sooner.
  const [overscan, setOverscan] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const linesShown = useRef(lines);

  useLayoutEffect(() => afterFirstPaint(() => setOverscan(OVERSCAN)), []);

  // New lines: folds are forgotten and the view goes back to the top. A new view starts that way.
  useLayoutEffect(() => {
    if (linesShown.current === lines) return;
    linesShown.current = lines;
    setFolded(new Set());
    setScrollTop(0);
    if (box.current) box.current.scrollTop = 0;
  }, [lines]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measured = () => {
      bodyViewHeight.remember(el.clientHeight);
      bodyViewWidth.remember(el.clientWidth);
      setHeight(el.clientHeight);
    };
    const observer = new ResizeObserver(measured);
    observer.observe(el);
    measured();
    return () => observer.disconnect();
  }, []);

  const shown = useMemo(() => visibleLines(lines, folded), [lines, folded]);

  useEffect(() => {
    const onGoto = (event: Event) => {
      const index = Number((event as CustomEvent).detail?.line ?? (event as CustomEvent).detail);
      if (!Number.isInteger(index) || index < 0 || index >= lines.length) return;
      setFolded(new Set());
      const el = box.current;
      if (el) {
        const top = Math.max(0, index * lineHeight - el.clientHeight / 3);
        el.scrollTop = top;
        setScrollTop(top);
      }
      setFlash(index);
      window.setTimeout(() => setFlash((f) => (f === index ? null : f)), HIGHLIGHT_MS);
    };
    window.addEventListener("halvero:goto-line", onGoto);
    return () => window.removeEventListener("halvero:goto-line", onGoto);
  }, [lines, lineHeight]);

  const toggle = (i: number) =>
    setFolded((prev) => {
      const next = new Set(prev);
      if (next.has(i)) next.delete(i);
      else next.add(i);
      return next;
    });

  const menuFor = (i: number): MenuEntryInput[] => {
    const line = lines[i];
    const items: MenuEntryInput[] = [];
    if (paths && line.path !== undefined) {
      const value = lineValue(lines, i) ?? "";
      const label = line.close === "]" ? T.copyArray : line.close === "}" ? T.copyObject : T.copyValue;
      items.push({ label, run: () => void copy(value, T.valueCopied) });
      const path = line.path;
      items.push({ label: T.copyPath, run: () => void copy(path, T.copiedText(path)) });
      const ref = reference?.(path);
      if (ref) items.push({ label: T.copyAsReference, run: () => void copy(ref, T.copiedText(ref)) });
      if (line.end === undefined && saveVariable) {
        const name = lineKey(line) ?? (path.match(/[A-Za-z0-9_$]+(?=\]?$)/)?.[0] ?? "");
        items.push({ label: T.saveAsVariable, run: () => saveVariable(value, name) });
      }
      items.push(SEPARATOR);
    } else if (lineText(line).trim() !== "") {
      const text = lineText(line);
      items.push({ label: T.copyLine, run: () => void copy(text, T.lineCopied) }, SEPARATOR);
    }
    if (foldable) {
      items.push(
        { label: T.foldAll, run: () => setFolded(foldAllSet(lines)) },
        { label: T.unfoldAll, disabled: folded.size === 0, run: () => setFolded(new Set()) },
        SEPARATOR,
      );
    }
    items.push({ label: T.copyAll, run: () => void copy(copyAll(), T.copied) });
    return items;
  };

  const virtual = !wrap;
  const first = virtual ? Math.max(0, Math.floor(scrollTop / lineHeight) - overscan) : 0;
  const last = virtual ? Math.min(shown.length, Math.ceil((scrollTop + height) / lineHeight) + overscan) : shown.length;
  const gutter = gutterWidth(lines.length);

  const row = (i: number) => {
    const line = lines[i];
    const isFolded = folded.has(i) && line.end !== undefined;
    const closer = isFolded ? lines[line.end!] : null;
    const trailing = closer && lineText(closer).trimEnd().endsWith(",") ? "," : "";
    return (
      <div
        key={i}
        className={`rv-line${flash === i ? " rv-flash" : ""}`}
        style={{ minHeight: lineHeight }}
        onContextMenu={(event) => registerContextMenu(event, menuFor(i))}
      >
        <span className="rv-num" style={{ width: gutter }}>
          {foldable && line.end !== undefined ? (
            <button
              type="button"
              className="rv-fold"
              aria-label={isFolded ? T.expand : T.collapse}
              aria-expanded={!isFolded}
              title={isFolded ? T.expand : T.collapse}
              tabIndex={-1}
              onClick={() => toggle(i)}
            >
              {isFolded ? "▸" : "▾"}
            </button>
          ) : null}
          <span aria-hidden>{i + 1}</span>
        </span>
        <span className="rv-code" style={{ paddingLeft: `${line.indent * 2}ch` }}>
          {line.toks.map((tok, k) => (
            <span key={k} className={tok.c ? `rv-${tok.c}` : undefined}>
              {tok.t}
            </span>
          ))}
          {isFolded ? (
            <>
              <button type="button" className="rv-ellipsis" aria-label={T.expand} onClick={() => toggle(i)}>
                …
              </button>
              <span className="rv-cp">
                {line.close}
                {trailing}
              </span>
              <span className="rv-summary">{line.summary}</span>
            </>
          ) : null}
        </span>
      </div>
    );
  };

  return (
    <div
      ref={box}
      className={`rv-lines${wrap ? " rv-wrap" : ""}`}
      tabIndex={0}
      role="document"
      onScroll={(event: UIEvent<HTMLDivElement>) => setScrollTop(event.currentTarget.scrollTop)}
      onContextMenu={(event) => registerContextMenu(event, [{ label: T.copyAll, run: () => void copy(copyAll(), T.copied) }], { fallback: true })}
    >
      {virtual ? (
        <div style={{ height: shown.length * lineHeight, position: "relative" }}>
          <div style={{ position: "absolute", top: first * lineHeight, left: 0, right: 0 }}>
            {shown.slice(first, last).map(row)}
          </div>
        </div>
      ) : (
        shown.map(row)
      )}
    </div>
  );
}

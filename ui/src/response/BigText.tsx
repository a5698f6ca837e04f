// A big body: laid out in the worker, then drawn as a virtual list of its lines. Re-formatted JSON is
// coloured line by line with a pattern, since the line model is too costly at this size.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { registerContextMenu } from "../frame/context-menu";
import { copyText } from "../spine/bridge";
import { formatBytes } from "../spine/format";
import { toast } from "../spine/notify";
import { bigLine, bigText, columnWindow, ONE_ADVANCE, releaseParts, type BigLayout } from "./layout";
import { layOut } from "./layout-client";
import { gutterWidth } from "./present";
import { RESPONSE_TEXTS as T } from "./texts";
import { afterFirstPaint, bodyViewHeight, bodyViewWidth } from "./remembered-height";

const OVERSCAN = 30;
// Below the real advance, so a guess before the first measurement draws more columns, never fewer.
const ADVANCE_GUESS_PX = 5;
let lastAdvance: number | null = null;

// The advance of a character in the view's font, measured in `box` (or, before the view has a box, in the
// page with the view's font).
function advanceOf(box: HTMLElement | null): number {
  if (!box && typeof document === "undefined") return ADVANCE_GUESS_PX;
  const probe = document.createElement("span");
  if (!box) {
    probe.style.fontFamily = "var(--monof)";
    probe.style.fontSize = "var(--code-size)";
  }
  probe.style.position = "absolute";
  probe.style.visibility = "hidden";
  probe.style.whiteSpace = "pre";
  probe.textContent = "0".repeat(100);
  (box ?? document.body).appendChild(probe);
  const advance = probe.getBoundingClientRect().width / 100;
  probe.remove();
  return advance > 0 ? advance : ADVANCE_GUESS_PX;
}
const MAX_SCROLL_PX = 8_000_000;
const JSON_PIECE = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d[\d.eE+-]*)|\b(true|false|null)\b|([{}[\],:])/g;

function colourLine(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(JSON_PIECE)) {
    const at = m.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    const cls = m[1] !== undefined ? (m[2] !== undefined ? "rv-ck" : "rv-cs") : m[3] !== undefined ? "rv-cn" : m[4] !== undefined ? "rv-cb" : "rv-cp";
    if (m[1] !== undefined && m[2] !== undefined) {
      out.push(<span key={at} className="rv-ck">{m[1]}</span>, <span key={`${at}:`} className="rv-cp">{m[2]}</span>);
    } else {
      out.push(<span key={at} className={cls}>{m[0]}</span>);
    }
    last = at + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export interface BigTextProps {
  text: string;
  /** Treat as JSON: re-format when `format` is set, else offer "Format anyway". */
  json: boolean;
  format: boolean;
  onFormatAnyway?: () => void;
  lineHeight: number;
}

export function BigText({ text, json, format, onFormatAnyway, lineHeight }: BigTextProps) {
  const [layout, setLayout] = useState<BigLayout | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(bodyViewHeight.first);
  const [scrollLeft, setScrollLeft] = useState(0);
  const [width, setWidth] = useState(bodyViewWidth.first);
  const [advance, setAdvance] = useState(() => lastAdvance ?? advanceOf(null));
  // The layout whose first paint is over: until then only the rows and columns that show are drawn, the
  // overscan either side after (a first paint of 75 rows of 300 characters held the page 50 ms in layout).
  const [painted, setPainted] = useState<BigLayout | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current = true;
    setLayout(null);
    void layOut(text, json && format).then((done) => {
      if (current) setLayout(done);
      else releaseParts(done);
    });
    return () => {
      current = false;
    };
  }, [text, json, format]);

  // A layout's parts are this view's alone: once it stops showing them (closed, or another layout in their
  // place) their memory goes at once rather than whenever the page's collector gets to it.
  useEffect(() => {
    if (!layout) return;
    return () => releaseParts(layout);
  }, [layout]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measured = () => {
      bodyViewHeight.remember(el.clientHeight);
      bodyViewWidth.remember(el.clientWidth);
      setHeight(el.clientHeight);
      setWidth(el.clientWidth);
    };
    const observer = new ResizeObserver(measured);
    observer.observe(el);
    measured();
    lastAdvance = advanceOf(el);
    setAdvance(lastAdvance);
    setScrollTop(0);
    setScrollLeft(0);
    el.scrollTop = 0;
    el.scrollLeft = 0;
    const stop = afterFirstPaint(() => setPainted(layout));
    return () => {
      observer.disconnect();
      stop();
    };
  }, [layout]);

  const size = formatBytes(text.length);
  if (!layout) return <p className="rv-note">{T.formatting(json, size)}</p>;

  let banner: ReactNode = null;
  if (json && !layout.pretty) {
    banner = (
      <div className="rv-banner" role="status">
        {layout.error ? T.notJson(layout.error) : T.large(size)}
        {!layout.error && onFormatAnyway ? (
          <button type="button" className="btn btn-small" onClick={onFormatAnyway}>
            {T.formatAnyway}
          </button>
        ) : null}
      </div>
    );
  }
  const count = layout.offsets.length;
  // Engines cap an element's height, so a list taller than MAX_SCROLL_PX scrolls a scaled spacer.
  const fullPx = count * lineHeight;
  const scale = fullPx > MAX_SCROLL_PX ? (fullPx - height) / (MAX_SCROLL_PX - height) : 1;
  const viewTop = scrollTop * scale;
  const overscan = painted === layout;
  const first = Math.max(0, Math.floor(viewTop / lineHeight) - (overscan ? OVERSCAN : 0));
  const last = Math.min(count, Math.ceil((viewTop + height) / lineHeight) + (overscan ? OVERSCAN : 0));
  const rowsTop = scrollTop + first * lineHeight - viewTop;
  const gutter = gutterWidth(count);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    const line = bigLine(layout, i);
    // Coloured rows are drawn whole: a token cut at the window's edge would take the wrong colour.
    const { start, end } = layout.pretty || !ONE_ADVANCE.test(line) ? { start: 0, end: line.length } : columnWindow(line.length, scrollLeft, width, advance, overscan ? undefined : 0);
    const windowed = start > 0 || end < line.length;
    rows.push(
      <div key={i} className="rv-line" style={{ height: lineHeight }}>
        <span className="rv-num" style={{ width: gutter }} aria-hidden>
          {i + 1}
        </span>
        {windowed ? (
          <span className="rv-code" style={{ flex: "none", boxSizing: "content-box", width: `${line.length}ch` }}>
            <span style={{ paddingLeft: `${start}ch` }}>{line.slice(start, end)}</span>
          </span>
        ) : (
          <span className="rv-code">{layout.pretty ? colourLine(line) : line}</span>
        )}
      </div>,
    );
  }
  return (
    <>
      {banner}
      <div
        ref={box}
        className="rv-lines"
        tabIndex={0}
        role="document"
        data-lines={count}
        onScroll={(event) => {
          setScrollTop(event.currentTarget.scrollTop);
          setScrollLeft(event.currentTarget.scrollLeft);
        }}
        onContextMenu={(event) =>
          registerContextMenu(event, [
            {
              label: T.copyAll,
              run: () => {
                const all = bigText(layout);
                if (all !== null) void copyText(all).then(() => toast(T.copied));
              },
            },
          ])
        }
      >
        <div style={{ height: Math.min(fullPx, MAX_SCROLL_PX), position: "relative" }}>
          <div style={{ position: "absolute", top: rowsTop, left: 0, right: 0 }}>{rows}</div>
        </div>
      </div>
    </>
  );
}

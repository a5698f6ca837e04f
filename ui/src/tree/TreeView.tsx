// The request tree: a virtual list (only the rows on screen and a few around them are in the page), driven
// by the keyboard as a tree control, with drag and drop and the context menus of rows and empty space.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../common/error-text";
import { modifierLabel } from "../common/platform";
import { openContextMenu, registerContextMenu } from "../frame/context-menu";
import { Icon } from "../frame/icons";
import { actions } from "../spine/actions";
import { methodClass, methodLabel } from "../spine/format";
import { toast } from "../spine/notify";
import { activeTab, useStore } from "../spine/store";
import { treeActions } from "./actions";
import { dropMove, dropPosition, type DropTarget } from "./drop";
import { fileMenu, folderMenu, setFolderClosed, spaceMenu } from "./menus";
import { ASSUMED_VIEW_HEIGHT, keyMove, OVERSCAN, ROW_HEIGHT, rowWindow, visibleRows, type Row } from "./rows";
import { SIDEBAR_TEXTS } from "./texts";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const MOD_PLUS = MOD === "⌘" ? "⌘" : "Ctrl+";
const INDENT = { base: 8, step: 18 } as const;

const openFile = (path: string) => (actions as { openFile?(p: string): Promise<void> }).openFile?.(path);

function report(promise: Promise<unknown>): void {
  promise.catch((error) => toast(errorText(error), "err"));
}

interface RowProps {
  node: Row["node"];
  depth: number;
  closed: boolean;
  index: number;
  top: number;
  height: number;
  selected: boolean;
  focused: boolean;
  draggable: boolean;
  drop: DropTarget["pos"] | null;
  onDragStart(path: string): void;
}

// Props are plain values, so a row that stays on screen while the list changes is not drawn again.
const TreeRow = memo(function TreeRow({ node, depth, closed, index, top, height, selected, focused, draggable, drop, onDragStart }: RowProps) {
  return (
    <div
      role="treeitem"
      className={`tree-row${selected ? " selected" : ""}${drop ? ` drop-${drop}` : ""}`}
      aria-level={depth + 1}
      aria-expanded={node.isDir ? !closed : undefined}
      aria-selected={node.isDir ? undefined : selected}
      tabIndex={focused ? 0 : -1}
      data-index={index}
      data-path={node.path}
      title={node.isDir ? undefined : node.path}
      style={{ top, height, paddingLeft: INDENT.base + INDENT.step * depth }}
      draggable={draggable}
      onDragStart={(e) => {
        e.dataTransfer.setData("text/plain", node.path);
        e.dataTransfer.effectAllowed = "move";
        onDragStart(node.path);
      }}
      onContextMenu={(e) => registerContextMenu(e, node.isDir ? folderMenu(node, closed) : fileMenu(node, MOD_PLUS))}
    >
      {node.isDir ? (
        <>
          <Icon name="chevronDown" size={12} className="tree-chevron" style={closed ? { transform: "rotate(-90deg)" } : undefined} />
          <Icon name="folder" size={15} className="tree-folder" />
        </>
      ) : (
        <span className={`tree-method ${methodClass(node.method)}`}>{methodLabel(node.method)}</span>
      )}
      <span className="tree-name">{node.name}</span>
    </div>
  );
});

export function TreeView() {
  const tree = useStore((s) => s.workspace?.tree ?? null);
  const filter = useStore((s) => s.filter);
  const collapsed = useStore((s) => s.collapsed);
  const selectedPath = useStore((s) => activeTab(s)?.path ?? null);
  const rowHeight = useStore((s) => (s.settings.density === "comfortable" ? ROW_HEIGHT.comfortable : ROW_HEIGHT.compact));
  const rows = useMemo(() => visibleRows(tree ?? [], filter, collapsed), [tree, filter, collapsed]);

  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(ASSUMED_VIEW_HEIGHT);
  const [focusPath, setFocusPath] = useState<string | null>(null);
  const focusAfterDraw = useRef(false);
  const [dragged, setDragged] = useState<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setViewHeight(el.clientHeight || ASSUMED_VIEW_HEIGHT);
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight || ASSUMED_VIEW_HEIGHT));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The row reachable with Tab: the focused one while it is listed, else the selected file, else the first.
  const focusIndex = useMemo(() => {
    const byPath = (p: string | null) => (p === null ? -1 : rows.findIndex((r) => r.node.path === p));
    const focused = byPath(focusPath);
    if (focused >= 0) return focused;
    const selected = byPath(selectedPath);
    return selected >= 0 ? selected : 0;
  }, [rows, focusPath, selectedPath]);

  useLayoutEffect(() => {
    if (!focusAfterDraw.current) return;
    focusAfterDraw.current = false;
    scroller.current?.querySelector<HTMLElement>(`[data-index="${focusIndex}"]`)?.focus({ preventScroll: true });
  });

  // A reused element keeps the page's focus while it shows another row: focus follows the focused row,
  // or leaves the tree when that row scrolled out of the window.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!(active instanceof HTMLElement) || active.dataset.index === undefined || !scroller.current?.contains(active)) return;
    if (Number(active.dataset.index) === focusIndex) return;
    const row = scroller.current.querySelector<HTMLElement>(`[data-index="${focusIndex}"]`);
    if (row) row.focus({ preventScroll: true });
    else active.blur();
  });

  const goTo = (index: number) => {
    const el = scroller.current;
    const row = rows[index];
    if (!row) return;
    if (el) {
      const top = index * rowHeight;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
      setScrollTop(el.scrollTop);
    }
    focusAfterDraw.current = true;
    setFocusPath(row.node.path);
  };

  const activate = (row: Row) => {
    if (row.node.isDir) setFolderClosed(row.node.path, !row.closed);
    else void openFile(row.node.path);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const row = rows[focusIndex];
    if (!row) return;
    if (e.key === "Enter" || (e.key === " " && row.node.isDir)) {
      e.preventDefault();
      activate(row);
      return;
    }
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      const box = (e.target as HTMLElement).getBoundingClientRect();
      openContextMenu(box.left + 24, box.bottom, row.node.isDir ? folderMenu(row.node, row.closed) : fileMenu(row.node, MOD_PLUS));
      return;
    }
    if (e.key === "F2" && !row.node.isDir) {
      e.preventDefault();
      report(treeActions.rename(row.node.path, false));
      return;
    }
    const move = keyMove(e.key, rows, focusIndex, filter);
    if (!move) return;
    e.preventDefault();
    if (move.kind === "focus") goTo(move.index);
    else {
      setFolderClosed(move.path, move.kind === "close");
      focusAfterDraw.current = true;
    }
  };

  const onDragStart = useCallback((path: string) => setDragged(path), []);
  const canDrag = filter === "";

  const onDragOver = (e: React.DragEvent<HTMLDivElement>) => {
    if (!dragged || !canDrag) return;
    const rowEl = (e.target as HTMLElement).closest<HTMLElement>("[data-path]");
    let next: DropTarget | null;
    if (rowEl) {
      const row = rows[Number(rowEl.dataset.index)];
      const box = rowEl.getBoundingClientRect();
      const pos = row ? dropPosition(dragged, { path: row.node.path, isDir: row.node.isDir }, (e.clientY - box.top) / box.height) : null;
      next = pos ? { path: row.node.path, pos } : null;
    } else next = { path: "", pos: "into" };
    if (next) {
      e.preventDefault();
      e.dataTransfer.dropEffect = "move";
    }
    if (next?.path !== target?.path || next?.pos !== target?.pos) setTarget(next);
  };

  const endDrag = () => {
    setDragged(null);
    setTarget(null);
  };

  const onDrop = (e: React.DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    const path = dragged;
    const at = target;
    endDrag();
    if (!path || !at || !tree) return;
    const request = dropMove(tree, path, at);
    if (request) report(treeActions.move(request.path, request.dir, request.index));
  };

  if (tree === null) return null;
  const { start, end } = rowWindow(rows.length, scrollTop, viewHeight, rowHeight);
  // Rows are keyed by their slot in the window, so scrolling and filtering reuse the row elements in
  // the page instead of building new ones; no window is larger than the pool.
  const pool = Math.ceil(viewHeight / rowHeight) + 2 * OVERSCAN + 2;
  const shown: React.ReactNode[] = [];
  for (let i = start; i < end; i++) {
    const row = rows[i];
    shown.push(
      <TreeRow
        key={i % pool}
        node={row.node}
        depth={row.depth}
        closed={row.closed}
        index={i}
        top={i * rowHeight}
        height={rowHeight}
        selected={!row.node.isDir && row.node.path === selectedPath}
        focused={i === focusIndex}
        draggable={canDrag}
        drop={target && target.path === row.node.path ? target.pos : null}
        onDragStart={onDragStart}
      />,
    );
  }

  return (
    <div
      ref={scroller}
      className={`tree-scroll${target?.path === "" ? " drop-root" : ""}`}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      onContextMenu={(e) => registerContextMenu(e, spaceMenu(), { fallback: true })}
      onDragOver={onDragOver}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setTarget(null);
      }}
      onDrop={onDrop}
      onDragEnd={endDrag}
    >
      {rows.length === 0 && filter !== "" ? (
        <p className="tree-note">{SIDEBAR_TEXTS.noMatch(filter)}</p>
      ) : (
        <div
          role="tree"
          aria-label={SIDEBAR_TEXTS.treeLabel}
          className="tree"
          style={{ height: rows.length * rowHeight }}
          onKeyDown={onKeyDown}
          onClick={(e) => {
            const el = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
            const row = el ? rows[Number(el.dataset.index)] : undefined;
            if (!row) return;
            setFocusPath(row.node.path);
            activate(row);
          }}
          onFocus={(e) => {
            const el = (e.target as HTMLElement).closest<HTMLElement>("[data-index]");
            const row = el ? rows[Number(el.dataset.index)] : undefined;
            if (row && row.node.path !== focusPath) setFocusPath(row.node.path);
          }}
        >
          {shown}
        </div>
      )}
    </div>
  );
}

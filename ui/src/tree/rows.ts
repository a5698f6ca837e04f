// The tree as the virtual list draws it: the visible rows in order, and the slice of them on screen.
import type { TreeNode } from "../common/model";

export interface Row {
  node: TreeNode;
  depth: number;
  closed: boolean;
}

export const ROW_HEIGHT = { compact: 26, comfortable: 30 } as const;
export const OVERSCAN = 10;
export const ASSUMED_VIEW_HEIGHT = 800;

// Lower-cased paths, computed once per tree node (a new tree brings new nodes).
const lowerPaths = new WeakMap<TreeNode, string>();
function lowerPath(node: TreeNode): string {
  let lower = lowerPaths.get(node);
  if (lower === undefined) {
    lower = node.path.toLowerCase();
    lowerPaths.set(node, lower);
  }
  return lower;
}

// A filter opens every folder that holds a match; without one the folders keep their own closed state.
// One pass: a folder's row is taken back out when nothing under it matched.
export function visibleRows(tree: readonly TreeNode[], filter: string, collapsed: Record<string, boolean>): Row[] {
  const needle = filter.toLowerCase();
  const rows: Row[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number): boolean => {
    let any = false;
    for (const node of nodes) {
      if (!node.isDir) {
        if (needle !== "" && !lowerPath(node).includes(needle)) continue;
        rows.push({ node, depth, closed: false });
        any = true;
        continue;
      }
      if (needle === "") {
        const closed = collapsed[node.path] === true;
        rows.push({ node, depth, closed });
        if (!closed) walk(node.children, depth + 1);
        any = true;
        continue;
      }
      const at = rows.length;
      rows.push({ node, depth, closed: false });
      if (walk(node.children, depth + 1)) any = true;
      else rows.length = at;
    }
    return any;
  };
  walk(tree, 0);
  return rows;
}

export function rowWindow(count: number, scrollTop: number, viewHeight: number, rowHeight: number) {
  const start = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + OVERSCAN);
  return { start, end };
}

// The children of a folder of the tree (the root is ""), or none when it is not there.
export function childrenOf(tree: readonly TreeNode[], dir: string): TreeNode[] {
  if (dir === "") return [...tree];
  const parts = dir.split("/");
  let level: readonly TreeNode[] = tree;
  let found: TreeNode | undefined;
  for (let i = 0; i < parts.length; i++) {
    const path = parts.slice(0, i + 1).join("/");
    found = level.find((n) => n.isDir && n.path === path);
    if (!found) return [];
    level = found.children;
  }
  return [...level];
}

export function allFolders(tree: readonly TreeNode[]): string[] {
  const out: string[] = [];
  const walk = (nodes: readonly TreeNode[]) => {
    for (const n of nodes)
      if (n.isDir) {
        out.push(n.path);
        walk(n.children);
      }
  };
  walk(tree);
  return out;
}

export function hasRequests(tree: readonly TreeNode[]): boolean {
  return tree.some((n) => (n.isDir ? hasRequests(n.children) : true));
}

// Keyboard moves over the visible rows: the index to go to, or the folder to open or close.
export type KeyMove = { kind: "focus"; index: number } | { kind: "open" | "close"; path: string } | null;

export function keyMove(key: string, rows: readonly Row[], index: number, filter: string): KeyMove {
  if (rows.length === 0) return null;
  const clamp = (i: number) => Math.max(0, Math.min(rows.length - 1, i));
  const row = rows[clamp(index)];
  switch (key) {
    case "ArrowDown":
      return { kind: "focus", index: clamp(index + 1) };
    case "ArrowUp":
      return { kind: "focus", index: clamp(index - 1) };
    case "Home":
      return { kind: "focus", index: 0 };
    case "End":
      return { kind: "focus", index: rows.length - 1 };
    case "ArrowRight":
      if (!row.node.isDir) return null;
      return row.closed ? { kind: "open", path: row.node.path } : { kind: "focus", index: clamp(index + 1) };
    case "ArrowLeft": {
      if (row.node.isDir && !row.closed && filter === "") return { kind: "close", path: row.node.path };
      for (let i = clamp(index) - 1; i >= 0; i--) if (rows[i].depth < row.depth) return { kind: "focus", index: i };
      return { kind: "focus", index: clamp(index) };
    }
    default:
      return null;
  }
}

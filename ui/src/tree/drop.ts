// Drag and drop in the tree: where a drop lands, and what move it asks for.
import type { TreeNode } from "../common/model";
import { isAtOrInside, nameOf, parentOf } from "./paths";
import { childrenOf } from "./rows";

export type DropPos = "before" | "after" | "into";
export interface DropTarget {
  path: string;
  pos: DropPos;
}

// The position a drop takes from the pointer's height within the row (0 at its top, 1 at its bottom), or
// null where nothing may be dropped: the dragged row itself and anything inside a dragged folder.
export function dropPosition(dragged: string, row: { path: string; isDir: boolean }, fraction: number): DropPos | null {
  if (isAtOrInside(row.path, dragged)) return null;
  if (row.isDir) return fraction < 0.28 ? "before" : fraction > 0.72 ? "after" : "into";
  return fraction < 0.5 ? "before" : "after";
}

export interface MoveRequest {
  path: string;
  dir: string;
  index: number;
}

// The move a drop asks for; null for a drop on the dragged row itself. Siblings go by their file names (a
// node's display name drops ".http"), which is what the order file lists.
export function dropMove(tree: readonly TreeNode[], dragged: string, target: DropTarget): MoveRequest | null {
  if (target.path === dragged) return null;
  if (target.pos === "into") return { path: dragged, dir: target.path, index: Number.MAX_SAFE_INTEGER };
  const dir = parentOf(target.path);
  const name = nameOf(dragged);
  const siblings = childrenOf(tree, dir)
    .map((n) => nameOf(n.path))
    .filter((n) => !(n === name && parentOf(dragged) === dir));
  const at = siblings.indexOf(nameOf(target.path));
  if (at < 0) return null;
  return { path: dragged, dir, index: at + (target.pos === "after" ? 1 : 0) };
}

// The order a folder takes after the move: its children before the move, without the moved name, with the
// moved name at the index (clamped).
export function orderAfterMove(before: readonly string[], moved: string, index: number): string[] {
  const rest = before.filter((n) => n !== moved);
  const at = Math.max(0, Math.min(rest.length, index));
  return [...rest.slice(0, at), moved, ...rest.slice(at)];
}

// Workspace paths are relative and "/" separated whatever the platform; the root is the empty path.

export function parentOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut < 0 ? "" : path.slice(0, cut);
}

export function nameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function joinPath(dir: string, name: string): string {
  return dir === "" ? name : `${dir}/${name}`;
}

export function isAtOrInside(path: string, base: string): boolean {
  return path === base || path.startsWith(`${base}/`);
}

// Moves a path that lives at or inside `from` to the same place under `to`.
export function movedPath(path: string, from: string, to: string): string {
  return path === from ? to : to + path.slice(from.length);
}

export const BAD_NAME_CHARS = ["/", "\\", ":", "*", "?", '"', "<", ">", "|"] as const;

// Why a file or folder name is refused, or null when it is fine. The text is checked on its trimmed form.
export function nameProblem(text: string): "blank" | "chars" | null {
  const name = text.trim();
  if (name === "") return "blank";
  if (name === "." || name === ".." || BAD_NAME_CHARS.some((c) => name.includes(c))) return "chars";
  return null;
}

// "list.http" keeps ".http" aside; a leading dot ("".env") is part of the name, folders are edited whole.
export function splitExtension(name: string, isFolder: boolean): { base: string; ext: string } {
  const dot = name.lastIndexOf(".");
  if (isFolder || dot <= 0) return { base: name, ext: "" };
  return { base: name.slice(0, dot), ext: name.slice(dot) };
}

// The slug a request name and its file name are compared by.
export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

// The path on disk, with the separator the root itself uses.
export function absolutePath(root: string, rel: string): string {
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  const base = root.endsWith(sep) && root.length > 1 ? root.slice(0, -1) : root;
  if (rel === "") return base;
  return base + sep + rel.split("/").join(sep);
}

// The scripts tab's rules that need no view.

const SCRIPT_FILE = /^(\.{1,2}\/|\/)\S+\.js$/;

/** A box whose whole text is a path to a .js file runs that file instead. */
export function scriptFile(text: string | null | undefined): string | null {
  const trimmed = (text ?? "").trim();
  return SCRIPT_FILE.test(trimmed) ? trimmed : null;
}

/** A blank box stores nothing. */
export function storedScript(text: string): string | null {
  return text.trim() === "" ? null : text;
}

/** Rows of a script box: its lines plus one, kept between 4 and 16. */
export function scriptRows(text: string): number {
  return Math.min(16, Math.max(4, text.split("\n").length + 1));
}

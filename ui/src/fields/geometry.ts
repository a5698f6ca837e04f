// Where characters of a field are on screen. The fields use the code font, so one character width
// and one line height place any offset without laying the text out again.

let canvas: HTMLCanvasElement | null = null;
const widths = new Map<string, number>();

export function charWidth(el: HTMLElement): number {
  const style = getComputedStyle(el);
  const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const known = widths.get(font);
  if (known !== undefined) return known;
  canvas ??= document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  let width = parseFloat(style.fontSize) * 0.6 || 7.5;
  if (ctx) {
    ctx.font = font;
    width = ctx.measureText("0".repeat(50)).width / 50 || width;
  }
  widths.set(font, width);
  return width;
}

export interface Box {
  left: number;
  top: number;
  padLeft: number;
  padTop: number;
  lineHeight: number;
  char: number;
}

export function boxOf(el: HTMLInputElement | HTMLTextAreaElement): Box {
  const rect = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5 || 20;
  const padLeft = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.borderLeftWidth) || 0);
  let padTop = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.borderTopWidth) || 0);
  // A one-line input centres its line in its height.
  if (el instanceof HTMLInputElement) padTop = (rect.height - lineHeight) / 2;
  return { left: rect.left, top: rect.top, padLeft, padTop, lineHeight, char: charWidth(el) };
}

/** The line and column of an offset in the text. */
export function lineColumn(text: string, offset: number): { line: number; column: number } {
  let line = 0;
  let start = 0;
  let at = text.indexOf("\n");
  while (at >= 0 && at < offset) {
    line++;
    start = at + 1;
    at = text.indexOf("\n", start);
  }
  return { line, column: offset - start };
}

/** The screen box of the character at `offset`. */
export function pointOf(el: HTMLInputElement | HTMLTextAreaElement, offset: number) {
  const box = boxOf(el);
  const { line, column } = lineColumn(el.value, offset);
  const left = box.left + box.padLeft + column * box.char - el.scrollLeft;
  const top = box.top + box.padTop + line * box.lineHeight - el.scrollTop;
  return { left, top, bottom: top + box.lineHeight };
}

/** The line and column under a pointer, or null outside the text. */
export function offsetAt(el: HTMLInputElement | HTMLTextAreaElement, x: number, y: number): { line: number; column: number } | null {
  const box = boxOf(el);
  const line = Math.floor((y - box.top - box.padTop + el.scrollTop + 1) / box.lineHeight);
  const column = Math.floor((x - box.left - box.padLeft + el.scrollLeft) / box.char);
  if (line < 0 || column < 0) return null;
  return { line, column };
}

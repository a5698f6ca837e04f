// Message bodies may hold templates where a value goes ({"id": {{id}}}); they are checked as JSON
// with each such template read as the number 0.

/**
 * Each single-line template outside JSON strings replaced by "0" padded with blanks to the
 * template's length, so that positions in the parser's messages still match the user's text.
 */
export function maskForJsonCheck(text: string): string {
  let out = "";
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") {
        out += text.slice(i, i + 2);
        i++;
        continue;
      }
      if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (text.startsWith("{{", i)) {
      const close = text.indexOf("}}", i + 2);
      if (close >= 0 && !text.slice(i, close).includes("\n")) {
        const length = close + 2 - i;
        out += "0".padEnd(length, " ");
        i = close + 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

export function parseMaskedJson(text: string): { ok: true; value: unknown } | { ok: false; message: string } {
  try {
    return { ok: true, value: JSON.parse(maskForJsonCheck(text)) };
  } catch (error) {
    return { ok: false, message: error instanceof Error ? error.message : String(error) };
  }
}

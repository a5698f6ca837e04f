// Re-indents a JSON text with two spaces per level, token by token. Unlike parsing and printing again,
// numbers keep their exact digits (a 20-digit id stays as the server sent it) and strings their escapes,
// and a 50 MiB body takes one pass. The grammar is checked as strictly as the layout needs: a text this
// accepts has balanced containers, keys before colons and commas between members.

export class JsonShapeError extends Error {
  override name = "SyntaxError";
}

// What may come next.
const Expect = {
  Value: 0,
  /** After "[": a value or "]". */
  ValueOrClose: 1,
  /** After "{": a key or "}". */
  KeyOrClose: 2,
  Key: 3,
  Colon: 4,
  CommaOrClose: 5,
  End: 6,
} as const;

function fail(what: string, at: number): never {
  throw new JsonShapeError(`${what} in JSON at position ${at}`);
}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;

export function reindentJson(text: string): string {
  const out: string[] = [];
  let line = "";
  const stack: number[] = []; // char codes of the open containers
  let expect: number = Expect.Value;
  let i = 0;
  const n = text.length;
  const newline = (depth: number) => {
    out.push(line);
    line = "  ".repeat(depth);
  };
  const afterValue = () => {
    expect = stack.length === 0 ? Expect.End : Expect.CommaOrClose;
  };
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) {
      i++;
      continue;
    }
    if (expect === Expect.End) fail(`Unexpected token '${text[i]}'`, i);
    if (c === 0x22) {
      // A string: to the next unescaped quote.
      let j = i + 1;
      for (;;) {
        const q = text.indexOf('"', j);
        if (q < 0) fail("Unterminated string", i);
        let slashes = 0;
        for (let k = q - 1; k > i && text.charCodeAt(k) === 0x5c; k--) slashes++;
        j = q + 1;
        if (slashes % 2 === 0) break;
      }
      const token = text.slice(i, j);
      i = j;
      if (expect === Expect.Key || expect === Expect.KeyOrClose) {
        line += token;
        expect = Expect.Colon;
      } else if (expect === Expect.Value || expect === Expect.ValueOrClose) {
        line += token;
        afterValue();
      } else fail("Unexpected string", i);
      continue;
    }
    if (c === 0x7b || c === 0x5b) {
      if (expect !== Expect.Value && expect !== Expect.ValueOrClose) fail(`Unexpected token '${text[i]}'`, i);
      const close = c === 0x7b ? 0x7d : 0x5d;
      // An empty container stays on its line.
      let k = i + 1;
      while (k < n && (text.charCodeAt(k) === 0x20 || text.charCodeAt(k) === 0x0a || text.charCodeAt(k) === 0x0d || text.charCodeAt(k) === 0x09)) k++;
      if (text.charCodeAt(k) === close) {
        line += c === 0x7b ? "{}" : "[]";
        i = k + 1;
        afterValue();
        continue;
      }
      line += text[i];
      stack.push(c);
      newline(stack.length);
      expect = c === 0x7b ? Expect.KeyOrClose : Expect.ValueOrClose;
      i++;
      continue;
    }
    if (c === 0x7d || c === 0x5d) {
      const open = stack.pop();
      const matches = open === (c === 0x7d ? 0x7b : 0x5b);
      if (!matches || (expect !== Expect.CommaOrClose)) fail(`Unexpected token '${text[i]}'`, i);
      newline(stack.length);
      line += text[i];
      i++;
      afterValue();
      continue;
    }
    if (c === 0x2c) {
      if (expect !== Expect.CommaOrClose) fail("Unexpected token ','", i);
      line += ",";
      newline(stack.length);
      expect = stack[stack.length - 1] === 0x7b ? Expect.Key : Expect.Value;
      i++;
      continue;
    }
    if (c === 0x3a) {
      if (expect !== Expect.Colon) fail("Unexpected token ':'", i);
      line += ": ";
      expect = Expect.Value;
      i++;
      continue;
    }
    if (expect !== Expect.Value && expect !== Expect.ValueOrClose) fail(`Unexpected token '${text[i]}'`, i);
    let token: string | null = null;
    if (text.startsWith("true", i)) token = "true";
    else if (text.startsWith("false", i)) token = "false";
    else if (text.startsWith("null", i)) token = "null";
    else {
      NUMBER.lastIndex = i;
      const m = NUMBER.exec(text);
      if (m) token = m[0];
    }
    if (token === null) fail(`Unexpected token '${text[i]}'`, i);
    line += token;
    i += token.length;
    afterValue();
  }
  if (expect !== Expect.End) fail("Unexpected end of JSON input", n);
  out.push(line);
  return out.join("\n");
}

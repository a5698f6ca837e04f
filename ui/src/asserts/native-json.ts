// The native side's way with text and JSON, for the assertion script that both sides must write
// identically: trimming by the Unicode White_Space set (String.prototype.trim differs on U+0085
// and U+FEFF), and JSON read strictly and written back compactly as the native JSON writer does
// (integers kept exact up to 64 bits, other numbers with ".0" or a two-digit exponent, a repeated
// key in its first place with its last value).

const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const TRIM = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "g");

export function trimWhiteSpace(text: string): string {
  return text.replace(TRIM, "");
}

/** Lone surrogates cannot reach the native side as UTF-8; they stand as U+FFFD, as there. */
function wellFormed(text: string): string {
  return text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
}

const SHORT_ESCAPES: Record<string, string> = { '"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t" };

export function nativeJsonString(text: string): string {
  const escaped = wellFormed(text).replace(
    /["\\\u0000-\u001f]/g,
    (c) => SHORT_ESCAPES[c] ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`,
  );
  return `"${escaped}"`;
}

const MAX_DEPTH = 512;
const UINT64_MAX = 18446744073709551615n;
const INT64_MIN_MAGNITUDE = 9223372036854775808n;

class NotJson extends Error {}

/** The compact native form of a JSON text, or null when the native reader would reject it. */
export function compactNativeJson(text: string): string | null {
  try {
    return new CompactWriter(text).document();
  } catch (error) {
    if (error instanceof NotJson) return null;
    throw error;
  }
}

type Member = { key: string; value: string };

class CompactWriter {
  private at = 0;
  private depth = 0;

  constructor(private readonly text: string) {
    // The native reader skips a byte order mark at the very start.
    if (text.startsWith("\ufeff")) this.at = 1;
  }

  document(): string {
    const value = this.value();
    this.space();
    if (this.at !== this.text.length) throw new NotJson();
    return value;
  }

  private space(): void {
    while (this.at < this.text.length && " \t\n\r".includes(this.text[this.at])) this.at++;
  }

  private value(): string {
    this.space();
    const c = this.text[this.at];
    if (c === "{") return this.object();
    if (c === "[") return this.array();
    if (c === '"') return nativeJsonString(this.string());
    for (const word of ["true", "false", "null"]) {
      if (this.text.startsWith(word, this.at)) {
        this.at += word.length;
        return word;
      }
    }
    return this.number();
  }

  private open(): void {
    this.at++;
    if (++this.depth > MAX_DEPTH) throw new NotJson();
  }

  private close(closing: string): boolean {
    this.space();
    if (this.text[this.at] !== closing) return false;
    this.at++;
    this.depth--;
    return true;
  }

  private expect(c: string): void {
    this.space();
    if (this.text[this.at] !== c) throw new NotJson();
    this.at++;
  }

  private array(): string {
    this.open();
    const items: string[] = [];
    if (this.close("]")) return "[]";
    for (;;) {
      items.push(this.value());
      if (this.close("]")) break;
      this.expect(",");
    }
    return `[${items.join(",")}]`;
  }

  private object(): string {
    this.open();
    const members: Member[] = [];
    const index = new Map<string, number>();
    if (this.close("}")) return "{}";
    for (;;) {
      this.space();
      if (this.text[this.at] !== '"') throw new NotJson();
      const key = this.string();
      this.expect(":");
      const value = this.value();
      const seen = index.get(key);
      if (seen === undefined) {
        index.set(key, members.length);
        members.push({ key, value });
      } else {
        members[seen].value = value;
      }
      if (this.close("}")) break;
      this.expect(",");
    }
    return `{${members.map((m) => `${nativeJsonString(m.key)}:${m.value}`).join(",")}}`;
  }

  private string(): string {
    let out = "";
    this.at++;
    for (;;) {
      if (this.at >= this.text.length) throw new NotJson();
      const c = this.text[this.at++];
      if (c === '"') return out;
      if (c < " ") throw new NotJson();
      if (c !== "\\") {
        out += c;
        continue;
      }
      const letter = this.text[this.at++];
      const plain = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" }[letter ?? ""];
      if (plain !== undefined) {
        out += plain;
        continue;
      }
      if (letter !== "u") throw new NotJson();
      const unit = this.hex4();
      if (unit >= 0xdc00 && unit <= 0xdfff) throw new NotJson();
      if (unit >= 0xd800 && unit <= 0xdbff) {
        if (!this.text.startsWith("\\u", this.at)) throw new NotJson();
        this.at += 2;
        const low = this.hex4();
        if (low < 0xdc00 || low > 0xdfff) throw new NotJson();
        out += String.fromCharCode(unit, low);
      } else {
        out += String.fromCharCode(unit);
      }
    }
  }

  private hex4(): number {
    const digits = this.text.slice(this.at, this.at + 4);
    if (!/^[0-9a-fA-F]{4}$/.test(digits)) throw new NotJson();
    this.at += 4;
    return parseInt(digits, 16);
  }

  private number(): string {
    const match = /^-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(this.text.slice(this.at));
    if (!match) throw new NotJson();
    this.at += match[0].length;
    const written = match[0];
    if (match[1] === undefined && match[2] === undefined) {
      const negative = written.startsWith("-");
      const magnitude = BigInt(negative ? written.slice(1) : written);
      if (!negative && magnitude <= UINT64_MAX) return magnitude.toString();
      if (negative && magnitude <= INT64_MIN_MAGNITUDE) return magnitude === 0n ? "0" : written;
    }
    const value = Number(written);
    if (!Number.isFinite(value)) throw new NotJson();
    return nativeDouble(value);
  }
}

/** A double as the native writer prints it: shortest digits, ".0" on whole numbers, "e+NN". */
export function nativeDouble(value: number): string {
  if (value === 0) return Object.is(value, -0) ? "-0.0" : "0.0";
  const sign = value < 0 ? "-" : "";
  const [mantissa, exponent] = Math.abs(value).toExponential().split("e");
  const digits = mantissa.replace(".", "");
  const k = digits.length;
  const n = Number(exponent) + 1;
  if (k <= n && n <= 15) return `${sign}${digits}${"0".repeat(n - k)}.0`;
  if (0 < n && n <= 15) return `${sign}${digits.slice(0, n)}.${digits.slice(n)}`;
  if (-4 < n && n <= 0) return `${sign}0.${"0".repeat(-n)}${digits}`;
  const e = n - 1;
  const shown = `${e < 0 ? "-" : "+"}${String(Math.abs(e)).padStart(2, "0")}`;
  return `${sign}${k === 1 ? digits : `${digits[0]}.${digits.slice(1)}`}e${shown}`;
}

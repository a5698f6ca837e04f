// The helper object's digests, HMACs and base64 against Node's own implementations.
import { createHash, createHmac, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { bareHelpers } from "./sandbox-library";

const h = bareHelpers();

const sizes = [0, 1, 2, 3, 55, 56, 57, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000];
const TEXTS: [string, string][] = [
  ...sizes.map((n): [string, string] => [`${n} ASCII bytes`, "abcdefghijklmnopqrstuvwxyz0123456789".repeat(40).slice(0, n)]),
  ["a sentence", "The quick brown fox jumps over the lazy dog"],
  ["accents, CJK and an emoji", "héllo wörld — ✓ 日本語 🎉"],
  ["a 4-byte character across the 56-byte boundary", "x".repeat(54) + "🎉" + "y"],
  ["a lone surrogate", "a\ud800b\udc00"],
  ["1 MB", "0123456789abcdef".repeat(65536)],
];
const BYTES: [string, number[]][] = [
  ["no bytes", []],
  ["one zero byte", [0]],
  ["one 0xff byte", [255]],
  ["every byte value", Array.from({ length: 256 }, (_, i) => i)],
  ["64 random bytes", [...randomBytes(64)]],
  ["1001 random bytes", [...randomBytes(1001)]],
];

const ALGORITHMS = [
  ["md5", "md5"],
  ["sha1", "sha1"],
  ["sha256", "sha256"],
] as const;

describe("digests", () => {
  it.each(ALGORITHMS)("%s of texts is the digest of their UTF-8 bytes", (member, algorithm) => {
    for (const [label, text] of TEXTS) {
      expect(h[member](text), label).toBe(createHash(algorithm).update(text, "utf8").digest("hex"));
    }
  });

  it.each(ALGORITHMS)("%s of byte lists, plain or typed", (member, algorithm) => {
    for (const [label, bytes] of BYTES) {
      const expected = createHash(algorithm).update(Buffer.from(bytes)).digest("hex");
      expect(h[member](bytes), label).toBe(expected);
      expect(h[member](Uint8Array.from(bytes)), label).toBe(expected);
    }
  });
});

describe("HMAC", () => {
  const keys: [string, string | number[]][] = [
    ["an empty key", ""],
    ["a short key", "key"],
    ["a 63-byte key", "k".repeat(63)],
    ["a 64-byte key", "k".repeat(64)],
    ["a 65-byte key (hashed first)", "k".repeat(65)],
    ["a 200-byte key", "0123456789".repeat(20)],
    ["a unicode key", "clé-🔑"],
    ["a byte-list key", [0, 1, 2, 250, 255]],
  ];
  const messages = ["", "The quick brown fox jumps over the lazy dog", "ü".repeat(70), "m".repeat(1000)];

  it.each([
    ["hmacSha256", "sha256"],
    ["hmacSha1", "sha1"],
  ] as const)("%s in hex and base64 for keys around the 64-byte block", (member, algorithm) => {
    for (const [label, key] of keys) {
      for (const message of messages) {
        const mac = createHmac(algorithm, typeof key === "string" ? key : Buffer.from(key)).update(message);
        const digest = mac.digest();
        expect(h[member](key, message), `${label}, ${message.length} chars`).toBe(digest.toString("hex"));
        expect(h[member](key, message, "hex")).toBe(digest.toString("hex"));
        expect(h[member](key, message, "base64")).toBe(digest.toString("base64"));
      }
    }
  });
});

describe("base64", () => {
  const samples = ["", "a", "ab", "abc", "abcd", "abcde", "hello world", "héllo ✓ 🎉", "a\ud800", "\u0000\u00ff"];

  it("encodes the UTF-8 bytes with padding, and encodeUrl with -, _ and no padding", () => {
    for (const s of samples) {
      expect(h.base64.encode(s), s).toBe(Buffer.from(s, "utf8").toString("base64"));
      expect(h.base64.encodeUrl(s), s).toBe(Buffer.from(s, "utf8").toString("base64url"));
    }
    expect(h.base64.encodeUrl("abc")).toBe("YWJj");
    expect(h.base64.encodeUrl("\u00fb\u00ff")).toBe("w7vDvw");
    expect(h.base64.encode(">>>???")).toBe("Pj4+Pz8/");
    expect(h.base64.encodeUrl(">>>???")).toBe("Pj4-Pz8_");
  });

  it("decodes standard and URL-safe text, skipping anything outside the alphabet", () => {
    for (const s of samples.filter((x) => !x.includes("\ud800"))) {
      expect(h.base64.decode(h.base64.encode(s)), s).toBe(s);
      expect(h.base64.decode(h.base64.encodeUrl(s)), s).toBe(s);
    }
    expect(h.base64.decode("Pj4-Pz8_")).toBe(">>>???");
    expect(h.base64.decode(" aGVs\nbG8g d29y bGQ=!!")).toBe("hello world");
    expect(h.base64.decode("YWJjZA")).toBe("abcd");
    expect(h.base64.decode("YWJjZ")).toBe("abc"); // a lone last letter carries no whole byte
    expect(h.base64.decode("")).toBe("");
  });

  it("reads broken UTF-8 the way a browser's decoder does", () => {
    const broken = [
      [0xff],
      [0xc3],
      [0xe2, 0x82],
      [0xed, 0xa0, 0x80],
      [0xf0, 0x9f, 0x98],
      [0xf4, 0x90, 0x80, 0x80],
      [0xc0, 0xaf, 0x61],
      [0x61, 0xe2, 0x28, 0xa1, 0x62],
      [...randomBytes(300)],
    ];
    const decoder = new TextDecoder();
    for (const bytes of broken) {
      expect(h.base64.decode(Buffer.from(bytes).toString("base64")), bytes.join(",")).toBe(
        decoder.decode(Uint8Array.from(bytes)),
      );
    }
  });
});

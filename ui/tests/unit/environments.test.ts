import { describe, expect, it } from "vitest";
import {
  applyKeychainMoves,
  checkRaw,
  duplicateEnv,
  importPairs,
  keychainMoves,
  lookupVar,
  missingWarnings,
  parseDotEnv,
  rawTexts,
  rowSource,
  setValue,
  SHARED,
  type Doc,
} from "../../src/environments/model";
import { ENV_TEXTS } from "../../src/environments/texts";

function doc(): Doc {
  return {
    names: ["local", "prod"],
    public: {
      [SHARED]: { baseUrl: "https://api.test" },
      local: { userId: "1" },
      prod: { userId: "" },
    },
    private: {
      [SHARED]: { token: "shared-secret" },
      prod: { apiKey: "sk_live_x" },
    },
  };
}

describe(".env parser", () => {
  it("reads names and values the way shells write them", () => {
    const text = [
      "# a comment",
      "",
      "export API_TOKEN=\"line one\\nline \\\"two\\\"\"",
      "HOST = example.org   # trailing comment",
      "SINGLE='kept # as is'",
      "URL=https://x/#frag",
      "EMPTY=",
      "not a pair",
      "9BAD=x",
    ].join("\n");
    expect(parseDotEnv(text)).toEqual([
      ["API_TOKEN", 'line one\nline "two"'],
      ["HOST", "example.org"],
      ["SINGLE", "kept # as is"],
      ["URL", "https://x/#frag"],
      ["EMPTY", ""],
    ]);
  });

  it("puts secret-looking names into the private file and plain ones into the public file", () => {
    const pairs = parseDotEnv('API_TOKEN="a\\nb"\nHOST=example.org  # note');
    const next = importPairs(doc(), "local", pairs);
    expect(next.private.local).toEqual({ API_TOKEN: "a\nb" });
    expect(next.public.local).toEqual({ userId: "1", HOST: "example.org" });
  });
});

describe("values through Globals", () => {
  it("shows a Globals-only value as inherited in every environment, with the source 'global'", () => {
    const d = doc();
    expect(lookupVar(d, "prod", "baseUrl")).toEqual({ value: "https://api.test", private: false, inherited: true });
    expect(rowSource(d, d.names, "baseUrl")).toBe("global");
    expect(rowSource(d, d.names, "apiKey")).toBe("private");
    expect(rowSource(d, d.names, "userId")).toBe("public");
  });

  it("writes over an inherited private Globals value into the environment's public map", () => {
    const next = setValue(doc(), ["local", "prod"], "local", "token", "mine");
    expect(next.public.local.token).toBe("mine");
    expect(next.private.local).toBeUndefined();
    expect(next.private[SHARED].token).toBe("shared-secret");
  });

  it("keeps an edit in the file of the environment's own value, and a new value of a private row private", () => {
    expect(setValue(doc(), ["local", "prod"], "prod", "apiKey", "sk_2").private.prod.apiKey).toBe("sk_2");
    expect(setValue(doc(), ["local", "prod"], "local", "apiKey", "k").private.local.apiKey).toBe("k");
  });
});

describe("missing values", () => {
  it("names the environments that leave a used name empty, with the folder when all users share one", () => {
    const usage = new Map([
      ["userId", ["users/get.http", "users/list.http"]],
      ["baseUrl", ["a.http"]],
      ["orderId", ["orders/one.http", "b.http"]],
    ]);
    const warnings = missingWarnings(doc(), usage, "local");
    expect(warnings.map((w) => w.text)).toEqual([
      "userId is missing in prod. 2 requests in users/ use it.",
      "orderId is missing in local, prod. 2 requests use it.",
    ]);
    expect(missingWarnings(doc(), new Map([["x", ["x.http"]]]), "local")[0].text).toBe(
      "x is missing in local, prod. 1 request uses it.",
    );
    expect(missingWarnings(doc(), usage, SHARED)).toEqual([]);
  });

  it("shows at most three", () => {
    const usage = new Map(["a", "b", "c", "d"].map((n) => [n, ["r.http"]]));
    expect(missingWarnings(doc(), usage, "local")).toHaveLength(3);
  });
});

describe("environment operations", () => {
  it("names copies -copy, then -copy-2, each right after the original", () => {
    const once = duplicateEnv(doc(), "local");
    const twice = duplicateEnv(once.doc, "local");
    expect(once.name).toBe("local-copy");
    expect(twice.name).toBe("local-copy-2");
    expect(twice.doc.names).toEqual(["local", "local-copy-2", "local-copy", "prod"]);
    expect(twice.doc.public["local-copy-2"]).toEqual({ userId: "1" });
  });

  it("moves plain values to the keychain as references, and leaves references alone", () => {
    const d = doc();
    const moves = keychainMoves(d, "token", "payments");
    expect(moves).toEqual([{ env: SHARED, secretName: "payments/$shared/token", value: "shared-secret" }]);
    const next = applyKeychainMoves(d, "token", moves);
    expect(next.private[SHARED].token).toBe("secret://keychain/payments/$shared/token");
    expect(keychainMoves(next, "token", "payments")).toEqual([]);
    expect(ENV_TEXTS.movedToKeychain(1)).toBe("1 value moved to the keychain");
  });

  it("checks each raw file as it is typed", () => {
    expect(checkRaw("")).toEqual({ ok: true, value: {} });
    expect(checkRaw("[]")).toEqual({ ok: false, error: ENV_TEXTS.notObject });
    expect(checkRaw('{"prod": [1]}')).toEqual({ ok: false, error: '"prod" must be an object of variables' });
    const bad = checkRaw("{");
    expect(bad.ok).toBe(false);
    if (!bad.ok) expect(bad.error).not.toMatch(/^SyntaxError/);
  });

  it("writes the raw texts with Globals first and private environments only when they have entries", () => {
    const { pub, priv } = rawTexts(doc());
    expect(Object.keys(JSON.parse(pub))).toEqual([SHARED, "local", "prod"]);
    expect(Object.keys(JSON.parse(priv))).toEqual([SHARED, "prod"]);
    expect(pub.split("\n")[1]).toBe('  "$shared": {');
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode, Workspace } from "../../src/common/model";
import { fuzzy, parseQuery, rank } from "../../src/palette/fuzzy";
import { bodyLines } from "../../src/palette/lines";
import { clearIndex, indexRequests, listFor, type PaletteEnv } from "../../src/palette/items";
import { COMMAND_LABELS, PALETTE_TEXTS } from "../../src/palette/texts";
import { getState, initialState, resetState, setState } from "../../src/spine/store";
import { memoryStorage } from "./memory-storage";

const env: PaletteEnv = { mod: "Ctrl+", setQuery: () => undefined, onImport: () => undefined };

function file(path: string, method = "GET"): TreeNode {
  return { name: path.split("/").pop()!.replace(/\.http$/, ""), path, isDir: false, method, refName: null, children: [] };
}

function workspaceOf(files: TreeNode[], names: string[] = []): Workspace {
  return {
    root: "/w",
    name: "w",
    tree: [{ name: "api", path: "api", isDir: true, method: null, refName: null, children: files }],
    environments: { names, vars: {}, shared: {} },
    envError: null,
  };
}

beforeEach(() => {
  vi.stubGlobal("localStorage", memoryStorage());
  resetState(initialState());
  clearIndex();
});

describe("fuzzy score", () => {
  it.each([
    ["anything", "", 1],
    // A substring at the start: 1000 − 0 − 0.1 × (10 − 3) + 200.
    ["get-orders", "get", 1199.3],
    // After a word break ("-") it gets the bonus too: 1000 − 4 − 0.1 × 7 + 200.
    ["get-orders", "ord", 1195.3],
    // Inside a word: no bonus.
    ["getorders", "ord", 1000 - 3 - 0.1 * 6],
    // Scattered: gaps g→o (3) + o→s (4) = 7 → 300 − 35.
    ["get-orders", "gos", 265],
    // A huge gap is still a match, scored at least 1.
    ["a" + "x".repeat(200) + "b", "ab", 1],
    ["get-orders", "zz", 0],
    ["get-orders", "sg", 0],
  ])("%s for %j scores %d", (text, query, score) => {
    expect(fuzzy(text, query)).toBeCloseTo(score, 6);
  });

  it("reads the query's prefix as the mode", () => {
    expect(parseQuery("env:PROD")).toEqual({ mode: "envs", text: "prod" });
    expect(parseQuery("ENV: x ")).toEqual({ mode: "envs", text: "x" });
    expect(parseQuery("> Save")).toEqual({ mode: "commands", text: "save" });
    expect(parseQuery("@users")).toEqual({ mode: "requests", text: "users" });
    expect(parseQuery(":id")).toEqual({ mode: "lines", text: "id" });
    expect(parseQuery("  Users ")).toEqual({ mode: "all", text: "users" });
  });

  it("finds an item through its extra text only with three characters or more", () => {
    const items = [{ label: "list", hay: "POST https://x/charges" }];
    expect(rank(items, "ch")).toEqual([]);
    expect(rank(items, "cha")).toHaveLength(1);
  });

  it("ranks best first and keeps list order for ties and for an empty query", () => {
    const items = [{ label: "b-users" }, { label: "users" }, { label: "a-users" }, { label: "zzz" }];
    expect(rank(items, "users").map((i) => i.label)).toEqual(["users", "b-users", "a-users"]);
    expect(rank(items, "").map((i) => i.label)).toEqual(["b-users", "users", "a-users", "zzz"]);
  });
});

describe("palette lists", () => {
  it("with an empty query shows at most 6 requests, then the first 8 actions", () => {
    setState({ workspace: workspaceOf(Array.from({ length: 10 }, (_, i) => file(`api/r${i}.http`))) });
    const list = listFor(getState(), env, "all", "");
    expect(list.filter((i) => i.group === PALETTE_TEXTS.groupRequests)).toHaveLength(6);
    const actions = list.filter((i) => i.group === PALETTE_TEXTS.groupActions);
    expect(actions).toHaveLength(8);
    expect(list).toHaveLength(14);
  });

  it("lists only environments matching env:PROD", () => {
    setState({ workspace: workspaceOf([], ["local", "prod", "prod-eu", "staging"]), envName: "prod" });
    const { mode, text } = parseQuery("env:PROD");
    const labels = listFor(getState(), env, mode, text).map((i) => i.label);
    // The shorter label ranks first; " (current)" counts as part of the label.
    expect(labels).toEqual(["prod-eu", "prod (current)"]);
  });

  it("offers commands by their condition: no tab, no tab commands", () => {
    const labels = listFor(getState(), env, "commands", "").map((i) => i.label);
    expect(labels).toContain(COMMAND_LABELS.new);
    expect(labels).not.toContain(COMMAND_LABELS.save);
    expect(labels).not.toContain(COMMAND_LABELS.envs);
  });

  it("opens the workspace folder's settings as the collection's, once the dialog is there", async () => {
    setState({ workspace: workspaceOf([]) });
    const collection = () =>
      listFor(getState(), env, "commands", "").find((i) => i.label === COMMAND_LABELS["collection-settings"]);
    expect(collection()).toBeUndefined();
    // The dialog's module registers the action when it loads with the folder's features.
    await import("../../src/folder/open");
    const { actions } = await import("../../src/spine/actions");
    const opened: string[] = [];
    const open = actions.openFolderSettings!;
    actions.openFolderSettings = (folder) => opened.push(folder);
    try {
      await collection()!.run({ send: false });
    } finally {
      actions.openFolderSettings = open;
    }
    expect(opened).toEqual([""]);
    resetState(initialState());
    expect(collection()).toBeUndefined();
  });

  it("indexes 800 request files per opening, the rest on the next", async () => {
    const files = Array.from({ length: 1000 }, (_, i) => file(`api/r${i}.http`));
    const read = vi.fn(async (_root: string, rel: string) => ({ method: "GET", url: `https://x/${rel}` }));
    expect(await indexRequests("/w", workspaceOf(files).tree, read)).toBe(800);
    expect(await indexRequests("/w", workspaceOf(files).tree, read)).toBe(200);
    expect(await indexRequests("/w", workspaceOf(files).tree, read)).toBe(0);
    expect(read).toHaveBeenCalledTimes(1000);
  });

  it("finds a request by its URL once indexed", async () => {
    const files = [file("api/a.http"), file("api/b.http", "POST")];
    setState({ workspace: workspaceOf(files) });
    await indexRequests("/w", getState().workspace!.tree, async (_r, rel) => ({
      method: rel.endsWith("b.http") ? "POST" : "GET",
      url: rel.endsWith("b.http") ? "https://pay/v1/charges" : "https://pay/v1/users",
    }));
    const found = listFor(getState(), env, "requests", "charges");
    expect(found.map((i) => i.path)).toEqual(["api/b.http"]);
    expect(found[0].meta).toBe("api/");
  });
});

describe("response lines", () => {
  it("gives the pretty JSON lines with their paths", () => {
    const lines = bodyLines('{"user":{"id":7,"tags":["a"]},"ok":true}');
    expect(lines.map((l) => l.text)).toEqual([
      "{",
      '  "user": {',
      '    "id": 7,',
      '    "tags": [',
      '      "a"',
      "    ]",
      "  },",
      '  "ok": true',
      "}",
    ]);
    expect(lines[2].meta).toBe("$.user.id");
    expect(lines[4].meta).toBe("$.user.tags[0]");
  });

  it("numbers plain lines and shows a blank one as one space", () => {
    expect(bodyLines("a\n\nb")).toEqual([
      { index: 0, text: "a", meta: "line 1" },
      { index: 1, text: " ", meta: "line 2" },
      { index: 2, text: "b", meta: "line 3" },
    ]);
  });
});

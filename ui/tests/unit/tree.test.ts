import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RequestSpec, TreeNode, Workspace } from "../../src/common/model";
import { closeDialog, currentDialog, currentToasts, type AskAnswer } from "../../src/spine/notify";
import { getState, resetState, setState, type NamedRequest, type Tab } from "../../src/spine/store";
import { treeActions, useTreeBridge } from "../../src/tree/actions";
import { dropMove, dropPosition, orderAfterMove } from "../../src/tree/drop";
import { absolutePath, nameProblem, slug, splitExtension } from "../../src/tree/paths";
import { keyMove, rowWindow, visibleRows } from "../../src/tree/rows";
import { TREE_TEXTS, VARIABLE_TEXTS } from "../../src/tree/texts";
import { isVariableName, looksSecret, variableNameFrom } from "../../src/tree/variables";
import { memoryStorage } from "./memory-storage";

// As the native side gives them: a file's name is shown without its extension.
const file = (path: string, method = "GET"): TreeNode => ({
  name: path.slice(path.lastIndexOf("/") + 1).replace(/\.http$/, ""),
  path,
  isDir: false,
  method,
  refName: null,
  children: [],
});
const dir = (path: string, children: TreeNode[]): TreeNode => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir: true,
  method: null,
  refName: null,
  children,
});

// users/{list,get}.http, users/admin/{ban}.http, orders/{a,b,c}.http, root.http
const TREE: TreeNode[] = [
  dir("users", [dir("users/admin", [file("users/admin/ban.http", "POST")]), file("users/list.http"), file("users/get.http")]),
  dir("orders", [file("orders/a.http"), file("orders/b.http"), file("orders/c.http")]),
  file("root.http"),
];

const paths = (rows: { node: TreeNode }[]) => rows.map((r) => r.node.path);

describe("names and paths", () => {
  it.each([
    ["list", null],
    ["  all users ", null],
    ["", "blank"],
    ["   ", "blank"],
    [".", "chars"],
    ["..", "chars"],
    ["a:b", "chars"],
    ["a/b", "chars"],
    ["a\\b", "chars"],
    ["what?", "chars"],
    ['say "hi"', "chars"],
    ["a|b", "chars"],
    ["...", null],
  ])("name %j is %s", (name, problem) => {
    expect(nameProblem(name)).toBe(problem);
  });

  it("names the nine refused characters in order, one backslash", () => {
    expect(TREE_TEXTS.badName).toBe('Names can\'t contain / \\ : * ? " < > |');
  });

  it.each([
    ["list", "list"],
    ["List", "list"],
    ["Get all users", "get-all-users"],
    ["--Créer  un__compte!!", "cr-er-un-compte"],
    ["", ""],
  ])("slug of %j is %j", (text, expected) => {
    expect(slug(text)).toBe(expected);
  });

  it("edits a file's base and keeps its extension; folders and dot-files whole", () => {
    expect(splitExtension("list.http", false)).toEqual({ base: "list", ext: ".http" });
    expect(splitExtension("v1.2.http", false)).toEqual({ base: "v1.2", ext: ".http" });
    expect(splitExtension(".hidden", false)).toEqual({ base: ".hidden", ext: "" });
    expect(splitExtension("api.v2", true)).toEqual({ base: "api.v2", ext: "" });
  });

  it("makes absolute paths with the root's own separator", () => {
    expect(absolutePath("/home/me/api", "users/list.http")).toBe("/home/me/api/users/list.http");
    expect(absolutePath("/home/me/api/", "a.http")).toBe("/home/me/api/a.http");
    expect(absolutePath("C:\\work\\api", "users/list.http")).toBe("C:\\work\\api\\users\\list.http");
    expect(absolutePath("/home/me/api", "")).toBe("/home/me/api");
  });
});

describe("visible rows", () => {
  it("lists the tree in order and hides what closed folders hold", () => {
    const rows = visibleRows(TREE, "", { "users/admin": true, orders: true });
    expect(paths(rows)).toEqual(["users", "users/admin", "users/list.http", "users/get.http", "orders", "root.http"]);
    expect(rows.map((r) => r.depth)).toEqual([0, 1, 1, 1, 0, 0]);
    expect(rows[1].closed).toBe(true);
  });

  it("opens every folder with a match while filtering, and the closed state comes back after", () => {
    const collapsed = { users: true, "users/admin": true };
    expect(paths(visibleRows(TREE, "BAN", collapsed))).toEqual(["users", "users/admin", "users/admin/ban.http"]);
    expect(paths(visibleRows(TREE, "zzz", collapsed))).toEqual([]);
    // An empty folder shows without a filter and goes with one.
    const withEmpty = [...TREE, dir("empty", [])];
    expect(paths(visibleRows(withEmpty, "", {})).slice(-1)).toEqual(["empty"]);
    expect(paths(visibleRows(withEmpty, ".http", {}))).not.toContain("empty");
    expect(paths(visibleRows(TREE, "", collapsed))).toEqual(["users", "orders", "orders/a.http", "orders/b.http", "orders/c.http", "root.http"]);
  });

  it("draws only the rows on screen and ten either side", () => {
    expect(rowWindow(5000, 0, 800, 26)).toEqual({ start: 0, end: 41 });
    expect(rowWindow(5000, 2600, 800, 26)).toEqual({ start: 90, end: 141 });
    expect(rowWindow(20, 0, 800, 26)).toEqual({ start: 0, end: 20 });
  });
});

describe("keys on the tree", () => {
  const rows = visibleRows(TREE, "", { orders: true });
  const at = (path: string) => rows.findIndex((r) => r.node.path === path);

  it("moves down, up and to the ends, clamped", () => {
    expect(keyMove("ArrowDown", rows, 0, "")).toEqual({ kind: "focus", index: 1 });
    expect(keyMove("ArrowUp", rows, 0, "")).toEqual({ kind: "focus", index: 0 });
    expect(keyMove("ArrowDown", rows, rows.length - 1, "")).toEqual({ kind: "focus", index: rows.length - 1 });
    expect(keyMove("End", rows, 0, "")).toEqual({ kind: "focus", index: rows.length - 1 });
    expect(keyMove("Home", rows, 3, "")).toEqual({ kind: "focus", index: 0 });
    expect(keyMove("x", rows, 3, "")).toBeNull();
  });

  it("opens a closed folder with Right and steps into an open one", () => {
    expect(keyMove("ArrowRight", rows, at("orders"), "")).toEqual({ kind: "open", path: "orders" });
    expect(keyMove("ArrowRight", rows, at("users"), "")).toEqual({ kind: "focus", index: at("users") + 1 });
    expect(keyMove("ArrowRight", rows, at("root.http"), "")).toBeNull();
  });

  it("closes an open folder with Left, goes from a file to its folder, and stays at the top level", () => {
    expect(keyMove("ArrowLeft", rows, at("users"), "")).toEqual({ kind: "close", path: "users" });
    expect(keyMove("ArrowLeft", rows, at("users/admin/ban.http"), "")).toEqual({ kind: "focus", index: at("users/admin") });
    expect(keyMove("ArrowLeft", rows, at("users/get.http"), "")).toEqual({ kind: "focus", index: at("users") });
    expect(keyMove("ArrowLeft", rows, at("root.http"), "")).toEqual({ kind: "focus", index: at("root.http") });
    // A filter keeps every folder open: Left goes up instead.
    const filtered = visibleRows(TREE, "admin", {});
    expect(keyMove("ArrowLeft", filtered, 1, "admin")).toEqual({ kind: "focus", index: 0 });
  });
});

describe("drop zones", () => {
  const folder = { path: "orders", isDir: true };
  const leaf = { path: "orders/b.http", isDir: false };

  it.each([
    [folder, 0.1, "before"],
    [folder, 0.27, "before"],
    [folder, 0.5, "into"],
    [folder, 0.72, "into"],
    [folder, 0.8, "after"],
    [leaf, 0.49, "before"],
    [leaf, 0.5, "after"],
  ] as const)("%j at %f is %s", (row, fraction, pos) => {
    expect(dropPosition("root.http", row, fraction)).toBe(pos);
  });

  it("offers nothing on the dragged row itself or inside a dragged folder", () => {
    expect(dropPosition("orders/b.http", leaf, 0.5)).toBeNull();
    expect(dropPosition("users", { path: "users/admin", isDir: true }, 0.5)).toBeNull();
    expect(dropPosition("users", { path: "users/admin/ban.http", isDir: false }, 0.2)).toBeNull();
    // A sibling whose name only starts with the dragged folder's is fair game.
    expect(dropPosition("user", { path: "users", isDir: true }, 0.5)).toBe("into");
  });

  it("turns a drop into a move: into a folder at the end, before or after a row in its folder", () => {
    expect(dropMove(TREE, "root.http", { path: "orders", pos: "into" })).toMatchObject({ dir: "orders" });
    expect(dropMove(TREE, "root.http", { path: "orders", pos: "after" })).toEqual({ path: "root.http", dir: "", index: 2 });
    expect(dropMove(TREE, "root.http", { path: "orders/b.http", pos: "before" })).toEqual({ path: "root.http", dir: "orders", index: 1 });
    // Within its own folder the item's own name does not count: first of three after the third is last.
    const move = dropMove(TREE, "orders/a.http", { path: "orders/c.http", pos: "after" });
    expect(move).toEqual({ path: "orders/a.http", dir: "orders", index: 2 });
    expect(orderAfterMove(["a.http", "b.http", "c.http"], "a.http", move!.index)).toEqual(["b.http", "c.http", "a.http"]);
    expect(dropMove(TREE, "orders/a.http", { path: "orders/a.http", pos: "after" })).toBeNull();
  });

  it("clamps the index of the new order", () => {
    expect(orderAfterMove(["a", "b"], "x", Number.MAX_SAFE_INTEGER)).toEqual(["a", "b", "x"]);
    expect(orderAfterMove(["a", "b"], "x", -3)).toEqual(["x", "a", "b"]);
  });
});

// A workspace in memory behind the bridge: enough of the commands to watch what the operations ask for.
function fakeBridge(files: Record<string, RequestSpec>) {
  const calls: unknown[][] = [];
  const record =
    <T>(name: string, answer: (...args: never[]) => T) =>
    (...args: unknown[]) => {
      calls.push([name, ...args.slice(1)]);
      try {
        return Promise.resolve((answer as (...a: unknown[]) => T)(...args));
      } catch (error) {
        return Promise.reject(error);
      }
    };
  const bridge = {
    openWorkspace: record("openWorkspace", () => getState().workspace!),
    createRequest: record("createRequest", (_r: string, d: string, s: RequestSpec) => `${d}/${s.name}.http`),
    createFolder: record("createFolder", () => null),
    renamePath: record("renamePath", (_r: string, from: string, to: string) => {
      for (const key of Object.keys(files))
        if (key === from || key.startsWith(from + "/")) {
          files[to + key.slice(from.length)] = files[key];
          delete files[key];
        }
      return null;
    }),
    readRequest: record("readRequest", (_r: string, rel: string) => {
      if (!files[rel]) throw "no such file";
      return structuredClone(files[rel]);
    }),
    saveRequest: record("saveRequest", (_r: string, rel: string, spec: RequestSpec) => {
      files[rel] = spec;
      return null;
    }),
    setOrder: record("setOrder", () => null),
    duplicateRequest: record("duplicateRequest", () => "copy.http"),
    trashPath: record("trashPath", () => null),
    reveal: record("reveal", () => null),
    toCurl: record("toCurl", () => "curl"),
    setEnvVar: record("setEnvVar", () => null),
  };
  useTreeBridge(bridge as never);
  return calls;
}

async function answer(value: string | boolean): Promise<void> {
  for (let i = 0; i < 20 && !currentDialog(); i++) await Promise.resolve();
  const dialog = currentDialog();
  if (!dialog) throw new Error("no dialog opened");
  if (dialog.kind === "ask") {
    const problem = dialog.options.validate?.(value as string) ?? null;
    if (problem) throw new Error(problem);
    closeDialog(dialog, { value: value as string, checked: false } as AskAnswer);
  } else closeDialog(dialog, value as boolean);
}

function tab(id: string, path: string | null, spec: NamedRequest, saved = spec): Tab {
  return { id, path, spec, saved, reqTab: "params", resTab: "body", run: { kind: "idle" }, compare: null };
}

const spec = (name: string): NamedRequest => ({ name, method: "GET", url: "https://x", headers: [], body: null });

describe("tree operations", () => {
  beforeEach(() => {
    vi.stubGlobal("localStorage", memoryStorage());
    resetState();
    const workspace: Workspace = { root: "/w", name: "w", tree: TREE, environments: { names: [], vars: {}, shared: {} }, envError: null };
    setState({ workspace });
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["list", "all", "all"],
    ["List", "all", "all"],
    ["Get all users", "all", "Get all users"],
  ])("renaming users/list.http named %j to %j names the request %j", async (name, next, expected) => {
    const files: Record<string, RequestSpec> = { "users/list.http": spec(name) };
    const calls = fakeBridge(files);
    setState({ tabs: [tab("t1", "users/list.http", spec(name))], activeId: "t1" });
    const done = treeActions.rename("users/list.http", false);
    await answer(next);
    await done;
    expect(calls[0]).toEqual(["renamePath", "users/list.http", "users/all.http"]);
    expect(files["users/all.http"].name).toBe(expected);
    const [t] = getState().tabs;
    expect(t.path).toBe("users/all.http");
    expect(t.spec.name).toBe(expected);
    expect(t.saved.name).toBe(expected);
  });

  it("keeps a dirty tab's edits when its request is renamed", async () => {
    const files = { "users/list.http": spec("list") };
    fakeBridge(files);
    const edited = { ...spec("list"), url: "https://edited" };
    setState({ tabs: [tab("t1", "users/list.http", edited, spec("list"))], activeId: "t1" });
    const done = treeActions.rename("users/list.http", false);
    await answer("all");
    await done;
    const [t] = getState().tabs;
    expect(t.spec).toMatchObject({ name: "all", url: "https://edited" });
    expect(t.saved).toMatchObject({ name: "all", url: "https://x" });
  });

  it("refuses the current name and bad names in the prompt, before anything is written", async () => {
    const calls = fakeBridge({});
    const done = treeActions.rename("users/list.http", false);
    await expect(answer("list")).rejects.toThrow(TREE_TEXTS.currentName);
    await expect(answer("a:b")).rejects.toThrow(TREE_TEXTS.badName);
    await expect(answer("..")).rejects.toThrow(TREE_TEXTS.badName);
    closeDialog(currentDialog()!, null);
    await done;
    expect(calls).toEqual([]);
  });

  it("moves the tabs under a renamed folder without reading them again", async () => {
    const calls = fakeBridge({ "users/list.http": spec("list"), "users/admin/ban.http": spec("ban") });
    setState({ tabs: [tab("a", "users/list.http", spec("list")), tab("b", "users/admin/ban.http", spec("ban")), tab("c", "usersx.http", spec("x"))] });
    const done = treeActions.rename("users", true);
    await answer("people");
    await done;
    expect(getState().tabs.map((t) => t.path)).toEqual(["people/list.http", "people/admin/ban.http", "usersx.http"]);
    expect(calls.filter((c) => c[0] === "readRequest")).toEqual([]);
  });

  it("only rewrites the order when a request is dropped in its own folder", async () => {
    const calls = fakeBridge({});
    await treeActions.move("orders/a.http", "orders", 2);
    expect(calls.slice(0, 1)).toEqual([["setOrder", "orders", ["b.http", "c.http", "a.http"]]]);
  });

  it("moves a request into another folder, then orders that folder with it at the end", async () => {
    const calls = fakeBridge({ "root.http": spec("root") });
    setState({ tabs: [tab("r", "root.http", spec("root"))], collapsed: { orders: true } });
    await treeActions.move("root.http", "orders", Number.MAX_SAFE_INTEGER);
    expect(calls.slice(0, 2)).toEqual([
      ["renamePath", "root.http", "orders/root.http"],
      ["setOrder", "orders", ["a.http", "b.http", "c.http", "root.http"]],
    ]);
    expect(getState().tabs[0].path).toBe("orders/root.http");
    expect(getState().collapsed).toEqual({});
  });

  it("refuses to put a folder inside itself and changes nothing", async () => {
    const calls = fakeBridge({});
    await expect(treeActions.move("users", "users/admin", 0)).rejects.toThrow("A folder can't go inside itself");
    await expect(treeActions.move("users", "users", 0)).rejects.toThrow("A folder can't go inside itself");
    expect(calls).toEqual([]);
  });

  it("moves a folder to the trash after asking, closing its tabs and keeping the active one when it survives", async () => {
    const calls = fakeBridge({});
    setState({
      tabs: [tab("a", "users/list.http", spec("a")), tab("s", null, spec("s")), tab("b", "users/admin/ban.http", spec("b")), tab("o", "orders/a.http", spec("o"))],
      activeId: "s",
    });
    const done = treeActions.remove("users", true);
    const dialog = await (async () => {
      for (let i = 0; i < 20 && !currentDialog(); i++) await Promise.resolve();
      return currentDialog();
    })();
    expect(dialog?.options).toMatchObject({
      title: "Move folder to the Trash?",
      body: '"users" and everything in it will be moved to the Trash. You can restore it from there.',
      ok: "Move to Trash",
      danger: true,
    });
    await answer(true);
    await done;
    expect(calls[0]).toEqual(["trashPath", "users"]);
    expect(getState().tabs.map((t) => t.id)).toEqual(["s", "o"]);
    expect(getState().activeId).toBe("s");
    expect(currentToasts().map((t) => t.text)).toContain("Moved users to the Trash");
  });

  it("leaves everything as it was when the trash is cancelled; picks the last tab when the active one goes", async () => {
    const calls = fakeBridge({});
    setState({ tabs: [tab("a", "root.http", spec("a")), tab("o", "orders/a.http", spec("o"))], activeId: "a" });
    let done = treeActions.remove("root.http", false);
    await answer(false);
    await done;
    expect(calls).toEqual([]);
    done = treeActions.remove("root.http", false);
    await answer(true);
    await done;
    expect(getState().activeId).toBe("o");
  });

  it("says a folder is needed first", async () => {
    fakeBridge({});
    setState({ workspace: null });
    await expect(treeActions.duplicate("a.http")).rejects.toThrow("Open a folder first");
    await expect(treeActions.newRequestIn("")).rejects.toThrow("Open a folder first");
    await expect(treeActions.move("a.http", "", 0)).resolves.toBeUndefined();
  });
});

describe("values turned into variables", () => {
  it.each([
    ["X-Api-Token", "xApiToken"],
    ["content type", "contentType"],
    ["2fa code", "v2faCode"],
    ["_private", "private"],
    ["", ""],
  ])("suggests the name %j → %j", (hint, name) => {
    expect(variableNameFrom(hint)).toBe(name);
  });

  it.each([
    ["api_key", "", true],
    ["ApiKey", "", true],
    ["X-Session-Id", "", true],
    ["baseUrl", "sk_live_abc", true],
    ["baseUrl", "pk_test_abc", true],
    ["baseUrl", "eyJhbGciOi.eyJzdWIi.sig", true],
    ["baseUrl", "eyJhbGciOi", false],
    ["baseUrl", "https://sk_live_", false],
    ["page", "2", false],
  ])("%j with value %j looks secret: %s", (name, value, secret) => {
    expect(looksSecret(name, value)).toBe(secret);
  });

  it("accepts variable names that start with a letter or _", () => {
    expect(["a", "_x", "api.v2-key_3"].every(isVariableName)).toBe(true);
    expect(["", "1a", "-a", "a b", "a{b"].some(isVariableName)).toBe(false);
  });

  beforeEach(() => {
    vi.stubGlobal("localStorage", memoryStorage());
    resetState();
    const workspace: Workspace = {
      root: "/w",
      name: "w",
      tree: [],
      environments: { names: ["dev", "prod"], vars: { dev: { apiToken: "old" }, prod: {} }, shared: {} },
      envError: null,
    };
    setState({ workspace, envName: null });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("saves the value of an X-Api-Token header privately in the first environment, warning of a replaced value", async () => {
    const calls = fakeBridge({});
    const done = treeActions.makeVariable("s3cr3t", "X-Api-Token");
    for (let i = 0; i < 20 && !currentDialog(); i++) await Promise.resolve();
    const dialog = currentDialog()!;
    expect(dialog.kind).toBe("ask");
    if (dialog.kind !== "ask") return;
    expect(dialog.options).toMatchObject({ title: "New variable in dev", value: "xApiToken", check: { checked: true } });
    expect(dialog.options.warn!("apiToken")).toBe(VARIABLE_TEXTS.replaces("apiToken", "dev"));
    expect(dialog.options.warn!("xApiToken")).toBeNull();
    expect(dialog.options.validate!("1x")).toBe(VARIABLE_TEXTS.badName);
    closeDialog(dialog, { value: "xApiToken", checked: true });
    expect(await done).toBe("xApiToken");
    expect(calls[0]).toEqual(["setEnvVar", "dev", "xApiToken", "s3cr3t", true]);
    expect(getState().envName).toBe("dev");
    expect(currentToasts().map((t) => t.text)).toContain("Saved {{xApiToken}} in dev");
  });

  it("refuses a bad name for a new variable at once, and needs a folder", async () => {
    const calls = fakeBridge({});
    expect(await treeActions.newVariable("1bad")).toBeNull();
    expect(currentToasts()[0].text).toBe(VARIABLE_TEXTS.badNameToast);
    setState({ workspace: null });
    expect(await treeActions.makeVariable("v")).toBeNull();
    expect(currentToasts()[0].text).toBe(VARIABLE_TEXTS.noWorkspace);
    expect(calls).toEqual([]);
  });
});

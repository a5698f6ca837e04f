import { beforeEach, describe, expect, it, vi } from "vitest";
import { activeAfterClose, closeMany, needsCloseConfirm, scratchFileName } from "../../src/tabs/rules";
import { tabFor } from "../../src/tabs/actions";
import { blankSpec, initialState, resetState, type Tab } from "../../src/spine/store";
import { memoryStorage } from "./memory-storage";

beforeEach(() => {
  vi.stubGlobal("localStorage", memoryStorage());
  resetState(initialState());
});

function saved(id: string, dirty = false): Tab {
  const tab = { ...tabFor(`${id}.http`, { name: id, method: "GET", url: "https://x" }), id };
  return dirty ? { ...tab, spec: { ...tab.spec, url: "https://changed" } } : tab;
}

function scratch(id: string, url = ""): Tab {
  return { ...tabFor(null, { ...blankSpec(), url }, { ...blankSpec(), name: "" }), id };
}

describe("the file name of a saved scratch request", () => {
  it.each([
    ["GET", "{{baseUrl}}/users?limit=5", "get-users"],
    ["POST", "https://api.x/v1/charges", "post-charges"],
    ["GET", "https://cdn.x/file.json", "new-request"],
    ["GET", "", "new-request"],
    ["DELETE", "{{base}}/items/{{id}}", "delete-items"],
  ])("%s %s → %s", (method, url, name) => {
    expect(scratchFileName("Untitled request", method, url)).toBe(name);
  });

  it("keeps a name the user gave", () => {
    expect(scratchFileName("List users", "GET", "https://x/users")).toBe("List users");
  });
});

describe("closing tabs", () => {
  it("asks only when something would be lost", () => {
    expect(needsCloseConfirm(saved("a"))).toBe(false);
    expect(needsCloseConfirm(saved("a", true))).toBe(true);
    expect(needsCloseConfirm(scratch("s"))).toBe(false);
    expect(needsCloseConfirm(scratch("s", "https://x"))).toBe(true);
  });

  it("activates the right neighbour of a closed middle tab, the new last after the last", () => {
    const tabs = [saved("a"), saved("b"), saved("c")];
    expect(activeAfterClose(tabs, 1, "b")).toBe("c");
    expect(activeAfterClose(tabs, 2, "c")).toBe("b");
    expect(activeAfterClose(tabs, 0, "c")).toBe("c");
    expect(activeAfterClose([saved("a")], 0, "a")).toBeNull();
  });

  it("closes by rule and keeps the right tab active", () => {
    const tabs = [saved("a"), saved("b", true), scratch("s"), saved("d")];
    const ids = (r: { tabs: Tab[] }) => r.tabs.map((t) => t.id);
    // Saved tabs go; dirty and new scratch tabs stay; the active one went, so the given (active) is gone too.
    const savedGone = closeMany(tabs, "saved", "a", "a");
    expect(ids(savedGone)).toEqual(["b", "s"]);
    expect(savedGone.activeId).toBe("s");
    expect(ids(closeMany(tabs, "right", "b", "d"))).toEqual(["a", "b"]);
    expect(closeMany(tabs, "right", "b", "d").activeId).toBe("b");
    expect(closeMany(tabs, "others", "s", "a")).toEqual({ tabs: [tabs[2]], activeId: "s" });
    expect(closeMany(tabs, "all", null, "a")).toEqual({ tabs: [], activeId: null });
  });
});

import { describe, expect, it } from "vitest";
import { defaultLocation, folderNameValid, lastSegment } from "../../src/frame/folder-actions";
import { nextInCycle } from "../../src/frame/focus";
import { NEW_FOLDER_TEXTS } from "../../src/frame/texts";

describe("new folder name", () => {
  it.each<[string, boolean]>([
    ["my-api", true],
    ["  shop api  ", true],
    ["v1.2", true],
    ["...", true],
    ["", false],
    ["   ", false],
    [".", false],
    ["..", false],
    ...[..."/\\:*?\"<>|"].map((c): [string, boolean] => [`a${c}b`, false]),
  ])("%j is valid: %s", (name, valid) => {
    expect(folderNameValid(name)).toBe(valid);
  });

  it("names the nine characters in order, one backslash", () => {
    expect(NEW_FOLDER_TEXTS.badName).toBe('Use a name without / \\ : * ? " < > |');
  });
});

describe("new folder location", () => {
  it.each<[string[], string, string]>([
    [["/home/me/work/billing"], "/home/me", "/home/me/work"],
    [["/billing"], "/home/me", "/"],
    [["/home/me/work/billing/"], "/home/me", "/home/me/work"],
    [["billing"], "/home/me/", "/home/me"],
    [[], "/home/me/", "/home/me"],
    [[], "/", "/"],
  ])("recent %j, home %s: %s", (recent, home, expected) => {
    expect(defaultLocation(recent, home)).toBe(expected);
  });

  it("shows a folder by its last segment", () => {
    expect(lastSegment("/home/me/billing-api/")).toBe("billing-api");
    expect(lastSegment("C:\\work\\shop")).toBe("shop");
  });
});

describe("modal tab cycle", () => {
  const a = { id: "a" } as unknown as HTMLElement;
  const b = { id: "b" } as unknown as HTMLElement;
  const c = { id: "c" } as unknown as HTMLElement;
  it("wraps both ways and enters from outside at the ends", () => {
    expect(nextInCycle([a, b, c], c, false)).toBe(a);
    expect(nextInCycle([a, b, c], a, true)).toBe(c);
    expect(nextInCycle([a, b, c], a, false)).toBe(b);
    expect(nextInCycle([a, b, c], null, false)).toBe(a);
    expect(nextInCycle([a, b, c], null, true)).toBe(c);
    expect(nextInCycle([], null, false)).toBeNull();
  });
});

// Script fields that name a file, and where that file is read from.
import { describe, expect, it } from "vitest";
import { scriptCode, scriptFilePath, type ScriptFiles } from "../../src/sandbox/request";

describe("script files", () => {
  it.each([
    ["./check.js", "./check.js"],
    ["  ../shared/auth.js\n", "../shared/auth.js"],
    ["/abs/path.js", "/abs/path.js"],
    ["check.js", null],
    ["./my script.js", null],
    ["./check.ts", null],
    ['client.log("./x.js")', null],
    ["./a.js\n./b.js", null],
  ])("%j names the file %j", (text, file) => {
    expect(scriptFilePath(text)).toBe(file);
  });

  function desktop(files: Record<string, string>): ScriptFiles & { read: string[] } {
    const read: string[] = [];
    return {
      inDesktop: true,
      root: "/home/me/api",
      read,
      readTextFile: (path) => {
        read.push(path);
        return path in files ? Promise.resolve(files[path]) : Promise.reject(`Could not read ${path}: No such file`);
      },
    };
  }

  it("reads a relative file from the request's folder, an absolute one as it stands", async () => {
    const files = desktop({
      "/home/me/api/users/./check.js": "client.log(1)",
      "/home/me/api/../shared.js": "client.log(2)",
      "/etc/halvero/x.js": "client.log(3)",
    });
    await expect(scriptCode(" ./check.js ", "users/get-user.http", files)).resolves.toEqual({ code: "client.log(1)" });
    await expect(scriptCode("../shared.js", "root.http", files)).resolves.toEqual({ code: "client.log(2)" });
    await expect(scriptCode("/etc/halvero/x.js", null, files)).resolves.toEqual({ code: "client.log(3)" });
    await expect(scriptCode("./missing.js", null, files)).resolves.toEqual({
      error: "Could not read /home/me/api/./missing.js: No such file",
    });
    expect(files.read).toEqual([
      "/home/me/api/users/./check.js",
      "/home/me/api/../shared.js",
      "/etc/halvero/x.js",
      "/home/me/api/./missing.js",
    ]);
  });

  it("cannot read files in the browser or without a folder; other text is the code itself", async () => {
    const reader = () => Promise.reject("must not be called");
    const message = { error: "Script files like ./check.js can only be read in the desktop app" };
    await expect(scriptCode("./check.js", "a.http", { inDesktop: false, root: "/w", readTextFile: reader })).resolves.toEqual(message);
    await expect(scriptCode("./check.js", "a.http", { inDesktop: true, root: null, readTextFile: reader })).resolves.toEqual(message);
    await expect(scriptCode("client.log(1)", null, { inDesktop: false, root: null, readTextFile: reader })).resolves.toEqual({
      code: "client.log(1)",
    });
  });
});

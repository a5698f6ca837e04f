// The whole interface with a folder open and one request tab, plus one way in for the test: `showRun`
// puts a finished run on the tab, as the send flow does.
import "../../../src/styles.css";
import type { ResponseData, RequestSpec } from "../../../src/common/model";
import { boot } from "../../../src/spine/boot";
import { getState, setState } from "../../../src/spine/store";
import type { ScriptResult } from "../../../src/sandbox/types";

const spec: RequestSpec & { name: string } = { name: "Get user", method: "GET", url: "http://127.0.0.1/user", headers: [], body: null };

setState({
  workspace: {
    root: "/home/me/payments-api",
    name: "payments-api",
    tree: [{ name: "Get user.http", path: "users/Get user.http", isDir: false, method: "GET", refName: null, children: [] }],
    environments: { names: [], vars: {}, shared: {} },
    envError: null,
  },
  tabs: [{ id: "t1", path: "users/Get user.http", spec, saved: spec, reqTab: "params", resTab: "pretty", run: { kind: "idle" }, compare: null }],
  activeId: "t1",
});

declare global {
  interface Window {
    showRun(response: ResponseData, script?: { pre?: ScriptResult; post?: ScriptResult }, resTab?: string): void;
    setSettings(patch: Record<string, unknown>): void;
  }
}

window.showRun = (response, script = {}, resTab = "pretty") => {
  setState((s) => ({
    tabs: s.tabs.map((t) =>
      t.id === "t1"
        ? { ...t, resTab, run: { kind: "done", result: { response, resolved: t.spec }, at: Date.now(), histId: "h1", script } }
        : t,
    ),
  }));
};
window.setSettings = (patch) => setState({ settings: { ...getState().settings, ...patch } });

void boot(document.getElementById("root")!).then(() => document.body.setAttribute("data-ready", "true"));

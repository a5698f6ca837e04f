// The browser demo: answers the bridge's operations from an in-memory workspace, a simulated network and
// a simulated git repository when the page runs without the desktop shell.
import type { ConflictPolicy, EnvDoc, FolderSettings, ImportFile, RequestSpec, RunSnapshot, Variables } from "../common/model";
import type { DemoHandler } from "../spine/bridge";
import { parseCurl, toCurl } from "./curl";
import { gitCommand, sampleRepo } from "./git";
import { importApply, importPreview } from "./imports";
import { effective } from "../send/merge";
import { cancelSend, simulateSend } from "./send";
import { DEMO_TEXTS } from "./texts";
import * as W from "./workspace";

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function benchCount(search: string): number {
  const n = Number(new URLSearchParams(search).get("bench") ?? 0);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export function createDemo(bench = 0): DemoHandler {
  let ws = W.createSample(bench);
  const repo = sampleRepo();
  const secrets = new Map<string, string>();

  const answer = (cmd: string, a: Record<string, unknown>): unknown => {
    const s = (key: string) => String(a[key] ?? "");
    switch (cmd) {
      case "open_workspace":
        return W.openWorkspace(ws, s("root"));
      case "create_workspace": {
        const path = W.createWorkspaceName(s("parent"), s("name"));
        ws = W.blankWorkspace();
        return path;
      }
      case "read_request":
        return W.readRequest(ws, s("rel"));
      case "save_request":
        ws.requests.set(s("rel"), copy(a.spec as RequestSpec));
        return null;
      case "create_request":
        return W.createRequest(ws, s("dir"), a.spec as RequestSpec);
      case "duplicate_request":
        return W.duplicateRequest(ws, s("rel"));
      case "create_folder":
        W.createFolder(ws, s("rel"));
        return null;
      case "rename_path":
        W.renamePath(ws, s("from"), s("to"));
        return null;
      case "trash_path":
        W.trashPath(ws, s("rel"));
        return null;
      case "read_folder":
        return W.readFolder(ws, s("dir"));
      case "write_folder":
        ws.folderSettings.set(s("dir"), copy(a.settings as FolderSettings));
        return null;
      case "effective_request":
        return effective(a.spec as RequestSpec, W.folderChain(ws, s("rel")));
      case "read_env_doc":
        return copy(ws.env);
      case "write_env_doc":
        W.writeEnvDoc(ws, a.doc as EnvDoc);
        return null;
      case "set_env_var":
        W.setEnvVar(ws, s("env"), s("name"), s("value"), Boolean(a.private));
        return null;
      case "set_order":
        W.setOrder(ws, s("dir"), (a.names as string[]) ?? []);
        return null;
      case "import_preview":
        return importPreview(a.files as ImportFile[]);
      case "import_apply":
        return importApply(ws, s("target"), a.plan as Parameters<typeof importApply>[2], (a.conflict as ConflictPolicy | null) ?? null);
      case "cancel_request":
        return cancelSend();
      case "parse_curl":
        return parseCurl(s("text"));
      case "to_curl":
        return toCurl(a.spec as RequestSpec, (a.variables as Variables) ?? {}, (a.runs as Record<string, RunSnapshot>) ?? {});
      case "secret_set":
        secrets.set(s("name"), s("value"));
        return null;
      case "secret_delete":
        secrets.delete(s("name"));
        return null;
      case "secret_exists":
        return secrets.has(s("name"));
      default: {
        if (cmd.startsWith("git_")) {
          const result = gitCommand(repo, cmd, a);
          if (result !== undefined) return result;
        }
        throw DEMO_TEXTS.unknown(cmd);
      }
    }
  };

  return async (cmd, args) => {
    if (cmd === "send_request") return simulateSend(args as Parameters<typeof simulateSend>[0]);
    return answer(cmd, args);
  };
}

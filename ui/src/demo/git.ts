// The demo's simulated git repository.
import { SAMPLE_ROOT } from "./sample";

interface Commit {
  hash: string;
  author: string;
  when: string;
  message: string;
}

interface ChangedFile {
  path: string;
  status: string;
  staged: boolean;
  private?: boolean;
}

export interface DemoRepo {
  branch: string;
  branches: string[];
  remotes: Map<string, string>;
  ahead: number;
  log: Commit[];
  files: ChangedFile[];
}

export function sampleRepo(): DemoRepo {
  return {
    branch: "main",
    branches: ["main", "feature/refunds"],
    remotes: new Map([["origin", "https://git.example.test/payments/payments-api.git"]]),
    ahead: 1,
    log: [
      { hash: "4c1e9a2", author: "Rin Tanaka", when: "2 hours ago", message: "Add refund request" },
      { hash: "9b07d13", author: "Jo Okafor", when: "yesterday", message: "Payments folder: team header and currency" },
    ],
    files: [
      { path: "payments/create-charge.http", status: "M", staged: false },
      { path: "payments/refund.http", status: "?", staged: false },
      { path: "http-client.private.env.json", status: "M", staged: false, private: true },
    ],
  };
}

const DIFFS: Record<string, string> = {
  "payments/create-charge.http":
    "--- a/payments/create-charge.http\n+++ b/payments/create-charge.http\n@@ -4,3 +4,4 @@\n Content-Type: application/json\n+Idempotency-Key: {{$uuid}}\n \n {\n",
  "payments/refund.http":
    "--- /dev/null\n+++ b/payments/refund.http\n@@ -0,0 +1,3 @@\n+# @name Refund charge\n+POST {{baseUrl}}/v1/charges/{{Create charge.response.body.$.id}}/refund\n+Authorization: Bearer {{token}}\n",
};

function hostOf(url: string): string {
  const m = /^(?:https?:\/\/)?(?:[^@/]+@)?([^/:]+)/.exec(url);
  return m ? m[1] : url;
}

export function gitCommand(repo: DemoRepo, cmd: string, args: Record<string, unknown>): unknown {
  const name = String(args.name ?? "");
  switch (cmd) {
    case "git_status":
      return {
        repo: true,
        top: SAMPLE_ROOT,
        prefix: "",
        branch: repo.branch,
        head: repo.log[0]?.hash ?? null,
        upstream: repo.remotes.size > 0 ? `origin/${repo.branch}` : null,
        ahead: repo.ahead,
        behind: 0,
        files: repo.files.map((f) => ({ ...f })),
        branches: [...repo.branches],
        remotes: [...repo.remotes.keys()],
        remoteUrls: Object.fromEntries(repo.remotes),
      };
    case "git_diff":
      return DIFFS[String(args.path)] ?? "";
    case "git_log":
      return repo.log.map((c) => ({ ...c }));
    case "git_commit": {
      const paths = (args.paths as string[]) ?? [];
      const first = String(args.message ?? "").split("\n")[0];
      const hash = Math.floor(Math.random() * 0x10000000).toString(16).padStart(7, "0");
      repo.files = repo.files.filter((f) => !paths.includes(f.path));
      repo.log.unshift({ hash, author: "You", when: "just now", message: first });
      repo.ahead++;
      return { ok: true, auth: null, output: `[${repo.branch} ${hash}] ${first}\n ${paths.length} ${paths.length === 1 ? "file" : "files"} changed` };
    }
    case "git_push": {
      const remote = repo.remotes.has("origin") ? "origin" : [...repo.remotes.keys()][0];
      const url = remote ? repo.remotes.get(remote)! : "";
      if (url.includes("private")) {
        const host = hostOf(url);
        if (url.startsWith("https://"))
          return { ok: false, output: `fatal: could not read Username for 'https://${host}': terminal prompts disabled`, auth: { kind: "https", remote, host, username: "" } };
        return { ok: false, output: `git@${host}: Permission denied (publickey).`, auth: { kind: "ssh", remote, host, username: "" } };
      }
      const n = repo.ahead;
      repo.ahead = 0;
      return { ok: true, auth: null, output: `${n} ${n === 1 ? "commit" : "commits"} pushed to ${repo.branch}` };
    }
    case "git_pull":
      return { ok: true, auth: null, output: "Already up to date." };
    case "git_switch": {
      const branch = String(args.branch);
      const create = Boolean(args.create);
      if (create && !repo.branches.includes(branch)) repo.branches.push(branch);
      repo.branch = branch;
      return { ok: true, auth: null, output: create ? `Switched to a new branch '${branch}'` : `Switched to branch '${branch}'` };
    }
    case "git_remote_add":
      if (repo.remotes.has(name)) return { ok: false, auth: null, output: `error: remote ${name} already exists.` };
      repo.remotes.set(name, String(args.url));
      return { ok: true, auth: null, output: `${name} → ${String(args.url)}` };
    case "git_remote_set_url":
      repo.remotes.set(name, String(args.url));
      return { ok: true, auth: null, output: `${name} → ${String(args.url)}` };
    case "git_remote_remove":
      repo.remotes.delete(name);
      return { ok: true, auth: null, output: `Removed ${name}` };
    case "git_init":
      return { ok: true, auth: null, output: "Initialized empty Git repository" };
    default:
      return undefined;
  }
}

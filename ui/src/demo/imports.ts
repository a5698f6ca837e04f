// The demo's two sample import files and the writing of a plan into the in-memory workspace.
import type { ConflictPolicy, ImportFile, KeyValue, RequestSpec } from "../common/model";
import type { DemoWorkspace } from "./workspace";
import { createFolder } from "./workspace";
import { DEMO_TEXTS } from "./texts";

interface Plan {
  kind: string;
  name: string;
  folders: string[];
  requests: Array<{ path: string; spec: RequestSpec }>;
  shared: KeyValue[];
  environments: Array<{ name: string; public: KeyValue[]; private: KeyValue[] }>;
  order: Record<string, string[]>;
  warnings: string[];
}

export const SAMPLE_FILES: Record<string, Plan> = {
  "Payments API": {
    kind: "postman",
    name: "Payments API",
    folders: ["Charges", "Customers"],
    requests: [
      { path: "Charges/list-charges.http", spec: { name: "List charges", method: "GET", url: "{{baseUrl}}/v1/charges", headers: [], body: null } },
      { path: "Charges/create-charge.http", spec: { name: "Create charge", method: "POST", url: "{{baseUrl}}/v1/charges", headers: [{ name: "Content-Type", value: "application/json" }], body: '{"amount": 1200}' } },
      { path: "Customers/get-customer.http", spec: { name: "Get customer", method: "GET", url: "{{baseUrl}}/v1/customers/{{customerId}}", headers: [], body: null } },
    ],
    shared: [{ name: "baseUrl", value: "https://api.payments.example.test" }],
    environments: [{ name: "sandbox", public: [{ name: "baseUrl", value: "https://sandbox.payments.example.test" }], private: [{ name: "token", value: "tok_sandbox_sample" }] }],
    order: { "": ["Charges", "Customers"], Charges: ["list-charges.http", "create-charge.http"] },
    warnings: ["Postman test scripts were kept as response scripts; check them before use."],
  },
  "petstore.openapi.yaml": {
    kind: "openapi",
    name: "Petstore",
    folders: ["pets"],
    requests: [
      { path: "pets/list-pets.http", spec: { name: "List pets", method: "GET", url: "{{baseUrl}}/pets?limit=10", headers: [{ name: "Accept", value: "application/json" }], body: null } },
      { path: "pets/create-pet.http", spec: { name: "Create pet", method: "POST", url: "{{baseUrl}}/pets", headers: [{ name: "Content-Type", value: "application/json" }], body: '{\n  "name": "Rex"\n}' } },
      { path: "pets/show-pet.http", spec: { name: "Show pet", method: "GET", url: "{{baseUrl}}/pets/{{petId}}", headers: [], body: null } },
    ],
    shared: [{ name: "petId", value: "1" }],
    environments: [{ name: "petstore", public: [{ name: "baseUrl", value: "https://petstore.example.test/v1" }], private: [] }],
    order: {},
    warnings: [],
  },
};

export function importPreview(files: ImportFile[]): Plan {
  if (files.length === 1) {
    const file = files[0];
    const base = file.name.replace(/\.(json|ya?ml)$/i, "").replace(/\.postman_collection$/i, "");
    const plan = SAMPLE_FILES[file.name] ?? SAMPLE_FILES[base];
    if (plan) return JSON.parse(JSON.stringify(plan)) as Plan;
    if (/^curl\s/.test(file.text.trimStart())) throw DEMO_TEXTS.curlPaste;
  }
  throw DEMO_TEXTS.importSamplesOnly;
}

function join(dir: string, rest: string): string {
  return dir === "" ? rest : rest === "" ? dir : `${dir}/${rest}`;
}

export function importApply(ws: DemoWorkspace, target: string, plan: Plan, conflict: ConflictPolicy | null) {
  const policy = conflict ?? "rename";
  let folders = 0;
  const ensure = (dir: string) => {
    const parts = dir.split("/").filter(Boolean);
    for (let i = 1; i <= parts.length; i++) {
      const p = parts.slice(0, i).join("/");
      if (!ws.folders.has(p)) {
        createFolder(ws, p);
        folders++;
      }
    }
  };
  ensure(target);
  for (const f of plan.folders) ensure(join(target, f));
  let requests = 0;
  let overwritten = 0;
  const skipped: string[] = [];
  const renamed: Array<[string, string]> = [];
  const nameChange = new Map<string, string>();
  for (const { path, spec } of plan.requests) {
    let dest = join(target, path);
    ensure(dest.split("/").slice(0, -1).join("/"));
    if (ws.requests.has(dest)) {
      if (policy === "skip") {
        skipped.push(dest);
        continue;
      }
      if (policy === "overwrite") overwritten++;
      else {
        const stem = dest.replace(/\.http$/, "");
        let k = 2;
        while (ws.requests.has(`${stem}-${k}.http`)) k++;
        const to = `${stem}-${k}.http`;
        renamed.push([dest, to]);
        nameChange.set(dest, to);
        dest = to;
      }
    }
    ws.requests.set(dest, JSON.parse(JSON.stringify(spec)) as RequestSpec);
    requests++;
  }
  for (const [dir, names] of Object.entries(plan.order)) {
    const folder = join(target, dir);
    const list = [...(ws.order.get(folder) ?? [])];
    for (const name of names) {
      const full = join(folder, name);
      if (skipped.includes(full)) continue;
      const shown = nameChange.has(full) ? nameChange.get(full)!.slice(folder === "" ? 0 : folder.length + 1) : name;
      if (!list.includes(shown)) list.push(shown);
    }
    ws.order.set(folder, list);
  }
  const warnings = [...plan.warnings];
  let environments = 0;
  let variables = 0;
  const put = (env: string, file: "public" | "private", values: KeyValue[]) => {
    for (const v of values) {
      const existing = ws.env.public[env]?.[v.name] ?? ws.env.private[env]?.[v.name];
      if (existing !== undefined) {
        if (existing !== v.value) warnings.push(`Kept the existing value of ${v.name} in ${env === "$shared" ? "Globals" : env}`);
        continue;
      }
      ws.env[file][env] = { ...(ws.env[file][env] ?? {}), [v.name]: v.value };
      variables++;
    }
  };
  put("$shared", "public", plan.shared);
  for (const env of plan.environments) {
    if (!ws.env.names.includes(env.name)) {
      ws.env.names.push(env.name);
      environments++;
    }
    put(env.name, "public", env.public);
    put(env.name, "private", env.private);
  }
  return { target, requests, folders, variables, environments, skipped, renamed, overwritten, warnings };
}

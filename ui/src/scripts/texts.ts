// Every text the scripts tab shows.

export const SCRIPT_TEXTS = {
  pre: "Pre-request",
  preHint: "Runs before sending. Set per-request variables with request.variables.set().",
  post: "Post-response",
  postHint:
    "Runs on the response. Tests show up in the response's Tests tab; client.global.set() keeps a value for later requests.",
  label: (title: string) => `${title} script`,
  runsFile: (path: string) => `Runs ${path}, relative to this request's folder.`,
  prePlaceholder: 'request.variables.set("nonce", Date.now().toString());\n// const token = client.global.get("token");',
  postPlaceholder:
    'client.test("Status is 2xx", function () {\n  client.assert(response.status >= 200 && response.status < 300, "expected 2xx");\n});\nclient.global.set("token", response.body.token);',
  apiLead: "API (JetBrains HTTP Client): ",
  api: [
    "client.global.set/get/clear",
    "client.test(name, fn)",
    "client.assert(cond, msg)",
    "client.log(…)",
    "request.variables.set/get",
    "response.status",
    "response.body",
    "response.headers.valueOf(name)",
    "response.contentType.mimeType",
  ],
  apiTail: ". Scripts run sandboxed for up to 5 s, without network access. A path like ./check.js runs that file instead.",
} as const;

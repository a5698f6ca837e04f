// Every text of the idle, progress and failure faces and of the script report.

export const PHASE_LABELS = {
  dns: "DNS lookup",
  connect: "TCP connect",
  tls: "TLS handshake",
  send: "Sending request",
  ttfb: "Waiting for first byte",
  download: "Download",
} as const;

export const PROGRESS_TEXTS = {
  noResponse: "No response yet",
  idleTitle: "Send a request to see the response",
  idleBody: "Status, body, headers, cookies and timing show up here.",
  shortcuts: [
    { label: "Send", key: "↵" },
    { label: "Paste a cURL into the URL bar", key: "V" },
    { label: "Find a saved request", key: "K" },
    { label: "New request", key: "N" },
  ],
  sending: "Sending…",
  runningFirst: (dep: string) => `Running ${dep} first…`,
  elapsed: "Elapsed",
  phases: "Progress",
  skipped: "skipped",
  cancel: "Cancel",
  esc: "esc",
  timesOut: (seconds: string) => `Times out after ${seconds} s`,
  response: "Response",
} as const;

export const FAILURE_TEXTS = {
  cancelledPill: "Cancelled",
  refusedPill: "Connection refused",
  time: "Time",
  code: "Code",
  thingsToCheck: "Things to check",
  retry: "Retry",
  copyCurl: "Copy as cURL",
  dns: (host: string) => `DNS · ${host}`,
  connect: (addr: string) => `TCP connect · ${addr}`,
  tls: "TLS handshake",
  waiting: "Waiting for response",
  notFound: "not found",
  refused: "refused",
  failed: "failed",
  timedOut: "timed out",
  passed: "passed",
  notPassed: "failed",
} as const;

export const TITLES: Record<string, (host: string, port: string) => string> = {
  ECONNREFUSED: (host, port) => `Nothing is listening on ${host}:${port}`,
  ENOTFOUND: (host) => `Could not find ${host}`,
  ETIMEDOUT: () => "The request timed out",
  CERT_INVALID: (host) => `The certificate for ${host} is not trusted`,
  ETLS: () => "The TLS handshake failed",
  ECONNRESET: () => "The server closed the connection",
  EVARS: () => "Some variables have no value",
  EREF: () => "A request reference could not be filled in",
  ESCRIPT: () => "The pre-request script failed",
  EFILE: () => "A file in the body couldn't be sent",
  ECANCELED: () => "Request cancelled",
  EINVAL: () => "The request is not valid",
};
export const DEFAULT_TITLE = "The request failed";

export const EXPLANATIONS: Record<string, string> = {
  ECONNREFUSED: "The request never reached a server. DNS resolved, but the TCP connection was refused.",
  ENOTFOUND: "DNS could not resolve the host name, so no connection was made.",
  ECONNRESET: "The connection dropped before a full response came back.",
};

export const ADVICE = {
  portRunning: (port: string) => `Is your server running on port ${port}?`,
  // Split around the bold environment names.
  envSource: ["The URL comes from the ", " environment."] as const,
  envOther: [" Did you mean to send to ", "?"] as const,
  ENOTFOUND: ["Check the host name for typos.", "Are you on the VPN or network this host needs?"],
  CERT_INVALID: [
    "The server may use a self-signed or internal certificate.",
    "Install your company's root certificate in the system store; Halvero trusts it.",
  ],
  ETIMEDOUT: ["The server may be slow or unreachable from this network."],
  EVARS: ["Pick another environment from the top bar, or add the values to http-client.env.json."],
} as const;

export const REPORT_TEXTS = {
  pre: "Pre-request",
  post: "Post-response",
  scriptError: " script error",
  atLine: (line: number) => ` at line ${line}`,
  tests: "Tests",
  passedCount: (passed: number, total: number) => `${passed}/${total} passed`,
  testLine: (line: number) => ` (line ${line})`,
  noTests: 'The scripts ran without tests. Add one with client.test("name", () => …).',
  console: "Console",
  preTime: (ms: number) => `pre-request ${ms} ms`,
  postTime: (ms: number) => `post-response ${ms} ms`,
  noLogs: "Nothing logged. Use client.log(…) or console.log(…).",
  preTag: "pre",
  postTag: "post",
} as const;

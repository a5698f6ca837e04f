// The demo's sample payments server: what a simulated send gets back.
export interface DemoAnswer {
  status: number;
  body: string;
}

const issued = new Set<string>();

function token(): string {
  return `tok_${Math.random().toString(36).slice(2, 14)}`;
}

function charge(id: string, amount: number, currency: string) {
  return { id, object: "charge", amount, currency, status: "succeeded", customer: "cus_8f2k", created: 1767225600, metadata: {} };
}

// Generated JSON of about `mb` megabytes: a count and that many items.
export function bigBody(mb: number): string {
  const target = Math.max(0, mb) * 1024 * 1024;
  const item = (i: number) => JSON.stringify({ id: i, name: `Item ${i}`, price: (i % 997) / 10, tags: ["demo", `group-${i % 13}`], active: i % 2 === 0 });
  const perItem = item(0).length + 1;
  const count = Math.max(1, Math.floor(target / perItem));
  const parts: string[] = new Array(count);
  for (let i = 0; i < count; i++) parts[i] = item(i);
  return `{"count":${count},"items":[${parts.join(",")}]}`;
}

export function payments(method: string, url: URL, headers: Array<{ name: string; value: string }>, body: string | null): DemoAnswer {
  const path = url.pathname.replace(/\/+$/, "");
  const auth = headers.find((h) => h.name.toLowerCase() === "authorization")?.value ?? "";
  const json = (status: number, value: unknown): DemoAnswer => ({ status, body: JSON.stringify(value, null, 2) });
  if (path.endsWith("/auth/login") || path.endsWith("/auth/refresh")) {
    const t = token();
    issued.add(t);
    return json(200, { token: t, tokenType: "Bearer", expiresIn: 3600 });
  }
  if (path.endsWith("/me")) {
    const sent = auth.replace(/^Bearer\s+/i, "");
    if (!issued.has(sent)) return json(401, { error: "unauthorized", message: "Missing or expired token. Log in first." });
    return json(200, { id: "usr_1", email: "ops@example.test", name: "Sam Operator", roles: ["admin"] });
  }
  if (/\/charges$/.test(path)) {
    if (method === "POST") {
      let amount = 2500;
      let currency = "eur";
      try {
        const sent = JSON.parse(body ?? "{}") as { amount?: number; currency?: string };
        amount = typeof sent.amount === "number" ? sent.amount : amount;
        currency = typeof sent.currency === "string" ? sent.currency : currency;
      } catch {
        // A body that is not JSON still gets a sample charge.
      }
      return json(201, charge(`ch_${Math.random().toString(36).slice(2, 10)}`, amount, currency));
    }
    if (url.searchParams.has("limit")) return json(200, { object: "list", data: [charge("ch_1001", 2500, "eur"), charge("ch_1002", 990, "eur")], hasMore: true });
  }
  if (/\/charges\/[^/]+/.test(path)) return json(200, charge(path.split("/")[3] ?? "ch_1001", 2500, "eur"));
  if (/\/customers/.test(path)) return json(method === "POST" ? 201 : 200, { id: "cus_8f2k", name: "Ada Example", email: "ada@example.test", balance: 0 });
  if (method === "DELETE") return json(200, { deleted: true });
  return json(200, { ok: true, method, path });
}

export function graphql(body: string | null, params: URLSearchParams): DemoAnswer {
  let query = params.get("query") ?? "";
  let operationName = params.get("operationName");
  try {
    const sent = JSON.parse(body ?? "{}") as { query?: string; operationName?: string };
    query = sent.query ?? query;
    operationName = sent.operationName ?? operationName;
  } catch {
    // Left as sent in the query string.
  }
  if (/balance/.test(query))
    return { status: 200, body: JSON.stringify({ errors: [{ message: 'Cannot query field "balance" on type "Customer".', locations: [{ line: 2, column: 33 }] }] }, null, 2) };
  const data =
    operationName === "Charges" || (/charges/.test(query) && !/customer/.test(query))
      ? { charges: [{ id: "ch_1001", amount: 2500, currency: "EUR" }, { id: "ch_1002", amount: 990, currency: "EUR" }] }
      : { customer: { id: "cus_8f2k", name: "Ada Example", email: "ada@example.test" } };
  return { status: 200, body: JSON.stringify({ data }, null, 2) };
}

// The demo's sample workspace: a small payments API with every kind of request the program knows.
// Hosts, tokens and people are made up.
import type { EnvDoc, FolderSettings, RequestSpec } from "../common/model";

const JSON_HEADERS = [{ name: "Accept", value: "application/json" }];
const AUTH = [{ name: "Authorization", value: "Bearer {{token}}" }];

export const SAMPLE_ROOT = "~/work/payments-api";

export function sampleRequests(): Array<[string, RequestSpec]> {
  return [
    [
      "auth/log-in.http",
      {
        name: "Log in",
        method: "POST",
        url: "{{baseUrl}}/v1/auth/login",
        headers: [...JSON_HEADERS, { name: "Content-Type", value: "application/json" }],
        body: '{\n  "email": "{{email}}",\n  "password": "{{password}}"\n}',
        postScript: 'client.global.set("token", response.body.token);',
        description: "Logs in and keeps the token as a global for the other requests.",
      },
    ],
    [
      "auth/refresh-token.http",
      {
        name: "Refresh token",
        method: "POST",
        url: "{{baseUrl}}/v1/auth/refresh",
        headers: [...JSON_HEADERS, ...AUTH],
        body: null,
        postScript: 'client.global.set("token", response.body.token);',
      },
    ],
    ["auth/profile.http", { name: "Profile", method: "GET", url: "{{baseUrl}}/v1/me", headers: [...JSON_HEADERS, ...AUTH], body: null }],
    [
      "payments/create-charge.http",
      {
        name: "Create charge",
        method: "POST",
        url: "{{baseUrl}}/v1/charges",
        headers: [...JSON_HEADERS, ...AUTH, { name: "Content-Type", value: "application/json" }, { name: "Idempotency-Key", value: "{{$uuid}}" }],
        body: '{\n  "amount": 2500,\n  "currency": "{{currency}}",\n  "customer": "{{customerId}}"\n}',
        asserts: [{ target: "res.status", op: "==", value: "201" }],
      },
    ],
    ["payments/list-charges.http", { name: "List charges", method: "GET", url: "{{baseUrl}}/v1/charges?limit=2", headers: [...JSON_HEADERS, ...AUTH], body: null }],
    [
      "payments/refund.http",
      {
        name: "Refund charge",
        method: "POST",
        url: "{{baseUrl}}/v1/charges/{{Create charge.response.body.$.id}}/refund",
        headers: [...JSON_HEADERS, ...AUTH],
        body: null,
      },
    ],
    [
      "payments/charge-metadata.http",
      {
        name: "Charge metadata",
        method: "PATCH",
        url: "{{baseUrl}}/v1/charges/ch_1001/metadata",
        headers: [...JSON_HEADERS, ...AUTH, { name: "Content-Type", value: "application/json" }],
        body: '{\n  "orderId": "A-1042"\n}',
      },
    ],
    ["customers/get-customer.http", { name: "Get customer", method: "GET", url: "{{baseUrl}}/v1/customers/{{customerId}}", headers: [...JSON_HEADERS, ...AUTH], body: null }],
    [
      "customers/create-customer.http",
      {
        name: "Create customer",
        method: "POST",
        url: "{{baseUrl}}/v1/customers",
        headers: [...JSON_HEADERS, ...AUTH, { name: "Content-Type", value: "application/json" }],
        body: '{\n  "name": "Ada Example",\n  "email": "ada@example.test"\n}',
      },
    ],
    [
      "webhooks/register-endpoint.http",
      {
        name: "Register endpoint",
        method: "PUT",
        url: "{{baseUrl}}/v1/webhooks/endpoints/orders",
        headers: [...AUTH, { name: "Content-Type", value: "application/json" }],
        body: '{\n  "url": "https://hooks.example.test/orders",\n  "events": ["charge.succeeded"]\n}',
      },
    ],
    ["webhooks/delete-endpoint.http", { name: "Delete endpoint", method: "DELETE", url: "{{baseUrl}}/v1/webhooks/endpoints/orders", headers: AUTH, body: null }],
    [
      "webhooks/send-test-event.http",
      { name: "Send test event", method: "POST", url: "{{baseUrl}}/v1/webhooks/endpoints/orders/test", headers: AUTH, body: '{\n  "type": "charge.succeeded"\n}' },
    ],
    [
      "graphql/customer-and-charges.http",
      {
        name: "Customer and charges",
        method: "GRAPHQL",
        url: "{{baseUrl}}/graphql",
        headers: AUTH,
        body: 'query Customer($id: ID!) {\n  customer(id: $id) { id name email }\n}\n\nquery Charges {\n  charges(limit: 2) { id amount currency }\n}\n\n{\n  "id": "{{customerId}}"\n}',
        operationName: "Customer",
      },
    ],
    [
      "graphql/broken-query.http",
      { name: "Broken query", method: "GRAPHQL", url: "{{baseUrl}}/graphql", headers: AUTH, body: "query {\n  customer(id: \"nope\") { id balance }\n}" },
    ],
    [
      "realtime/echo.http",
      { name: "Echo socket", method: "WEBSOCKET", url: "wss://echo.payments.example.test/ws", headers: [], body: '{"type":"ping"}', preScript: null, postScript: null },
    ],
    [
      "realtime/ticker.http",
      { name: "Price ticker", method: "WEBSOCKET", url: "wss://stream.payments.example.test/ticker", headers: [{ name: "Sec-WebSocket-Protocol", value: "ticker.v1" }], body: null },
    ],
    ["realtime/charge-events.http", { name: "Charge events", method: "SSE", url: "{{baseUrl}}/v1/events", headers: AUTH, body: null }],
    ["grpc/get-balance.http", { name: "Get balance", method: "GRPC", url: "grpc://grpc.payments.example.test/payments.Ledger/GetBalance", headers: [], body: '{\n  "account": "acct_1"\n}' }],
    ["grpc/list-entries.http", { name: "List entries", method: "GRPC", url: "grpc://grpc.payments.example.test/payments.Ledger/ListEntries", headers: [], body: '{\n  "account": "acct_1"\n}' }],
    ["grpc/upload-entries.http", { name: "Upload entries", method: "GRPC", url: "grpc://grpc.payments.example.test/payments.Ledger/UploadEntries", headers: [], body: '{\n  "amount": 100\n}' }],
    ["grpc/watch-ledger.http", { name: "Watch ledger", method: "GRPC", url: "grpc://grpc.payments.example.test/payments.Ledger/Watch", headers: [], body: '{\n  "account": "acct_1"\n}' }],
    ["grpc/missing-account.http", { name: "Missing account", method: "GRPC", url: "grpc://grpc.payments.example.test/payments.Ledger/GetBalance", headers: [], body: '{\n  "account": "acct_missing"\n}' }],
  ];
}

export function sampleFolders(): string[] {
  return ["auth", "payments", "customers", "webhooks", "graphql", "realtime", "grpc"];
}

export function sampleFolderSettings(): Array<[string, FolderSettings]> {
  return [
    [
      "payments",
      {
        headers: [{ name: "X-Team", value: "payments-core" }],
        auth: null,
        variables: { currency: "eur" },
        preScript: null,
        postScript: 'client.test("no server error", function () { if (response.status >= 500) throw new Error("status " + response.status); });',
        docs: "Charges and refunds. Amounts are in the smallest currency unit.",
      },
    ],
  ];
}

export function sampleEnvDoc(): EnvDoc {
  return {
    names: ["staging", "local", "production"],
    public: {
      $shared: { apiVersion: "2026-01-01" },
      local: { baseUrl: "http://localhost:4010", customerId: "cus_local_1", tenant: "dev" },
      staging: { baseUrl: "https://staging.payments.example.test", customerId: "cus_stg_42", tenant: "acme-staging" },
      production: { baseUrl: "https://api.payments.example.test", customerId: "cus_8f2k", tenant: "acme" },
    },
    private: {
      local: { email: "dev@example.test", password: "local-only-password", token: "tok_local_sample" },
      staging: { email: "qa@example.test", password: "staging-sample-password" },
      production: { email: "ops@example.test", password: "production-sample-password" },
    },
  };
}

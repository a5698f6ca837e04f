// How the auth editor reads and changes a (headers, auth) pair: simple schemes live in the
// Authorization header, signed ones in an `Auth` value the native side applies when sending.
import type { Auth, KeyValue } from "../common/model";

export type SignedKind = "apikey" | "digest" | "oauth2" | "oauth1" | "aws" | "wsse";
export type AuthType = "inherit" | "none" | "bearer" | "basic" | "custom" | SignedKind;

export interface AuthField {
  key: string;
  label: string;
  placeholder?: string;
  options?: readonly string[];
  /** The OAuth 2 grants the field belongs to; absent means every grant. */
  when?: readonly string[];
}

export interface SignedScheme {
  kind: SignedKind;
  label: string;
  hint: string;
  fields: readonly AuthField[];
}

export const SIGNED: readonly SignedScheme[] = [
  {
    kind: "apikey",
    label: "API key",
    hint: "Sent as a header or a query parameter.",
    fields: [
      { key: "key", label: "Name", placeholder: "X-API-Key" },
      { key: "value", label: "Value", placeholder: "{{apiKey}}" },
      { key: "in", label: "Send in", options: ["header", "query"] },
    ],
  },
  {
    kind: "digest",
    label: "Digest",
    hint: "Halvero answers the server's 401 challenge (MD5 or SHA-256, qop=auth).",
    fields: [
      { key: "username", label: "Username" },
      { key: "password", label: "Password", placeholder: "{{password}}" },
    ],
  },
  {
    kind: "oauth2",
    label: "OAuth 2",
    hint:
      "Tokens are cached (in the keychain) and refreshed when they expire; a 401 fetches a new one once. " +
      "Authorization code opens your browser and catches the redirect on 127.0.0.1.",
    fields: [
      { key: "grant", label: "Grant", options: ["client_credentials", "authorization_code", "password", "refresh_token"] },
      { key: "auth_url", label: "Authorization URL", placeholder: "https://auth.example.com/authorize", when: ["authorization_code"] },
      { key: "token_url", label: "Token URL", placeholder: "https://auth.example.com/oauth/token" },
      { key: "client_id", label: "Client ID" },
      { key: "client_secret", label: "Client secret", placeholder: "{{clientSecret}} (optional with PKCE)" },
      { key: "scope", label: "Scope", placeholder: "read write" },
      { key: "audience", label: "Audience", placeholder: "optional" },
      { key: "username", label: "Username", when: ["password"] },
      { key: "password", label: "Password", when: ["password"] },
      { key: "refresh_token", label: "Refresh token", when: ["refresh_token"] },
      { key: "redirect_port", label: "Redirect port", placeholder: "any free port", when: ["authorization_code"] },
      { key: "pkce", label: "PKCE", options: ["true", "false"], when: ["authorization_code"] },
      { key: "client_auth", label: "Send client credentials in", options: ["body", "basic"] },
      { key: "token_in", label: "Send the token in", options: ["header", "query"] },
    ],
  },
  {
    kind: "oauth1",
    label: "OAuth 1",
    hint: "RFC 5849 signature over the method, URL, query and form fields.",
    fields: [
      { key: "consumer_key", label: "Consumer key" },
      { key: "consumer_secret", label: "Consumer secret" },
      { key: "token", label: "Token", placeholder: "optional" },
      { key: "token_secret", label: "Token secret", placeholder: "optional" },
      { key: "signature_method", label: "Signature", options: ["HMAC-SHA1", "HMAC-SHA256", "PLAINTEXT"] },
      { key: "realm", label: "Realm", placeholder: "optional" },
    ],
  },
  {
    kind: "aws",
    label: "AWS SigV4",
    hint: "Signature Version 4 over the request as sent, body included.",
    fields: [
      { key: "access_key", label: "Access key ID", placeholder: "{{awsAccessKey}}" },
      { key: "secret_key", label: "Secret access key", placeholder: "{{awsSecretKey}}" },
      { key: "session_token", label: "Session token", placeholder: "optional" },
      { key: "region", label: "Region", placeholder: "us-east-1" },
      { key: "service", label: "Service", placeholder: "execute-api, s3, lambda…" },
    ],
  },
  {
    kind: "wsse",
    label: "WSSE",
    hint: "X-WSSE UsernameToken with a fresh nonce and timestamp.",
    fields: [
      { key: "username", label: "Username" },
      { key: "password", label: "Password" },
    ],
  },
];

export function schemeOf(kind: string): SignedScheme | undefined {
  return SIGNED.find((scheme) => scheme.kind === kind);
}

function authHeaderAt(headers: readonly KeyValue[], enabledOnly: boolean): number {
  return headers.findIndex((h) => h.name.toLowerCase() === "authorization" && (!enabledOnly || h.enabled !== false));
}

export function authHeader(headers: readonly KeyValue[]): string | null {
  const at = authHeaderAt(headers, true);
  return at < 0 ? null : headers[at].value;
}

export function authType(headers: readonly KeyValue[], auth: Auth | null | undefined, offerInherit: boolean): AuthType {
  if (auth && auth.kind !== "none" && auth.kind !== "inherit" && schemeOf(auth.kind)) return auth.kind as SignedKind;
  if (auth?.kind === "none") return "none";
  const value = authHeader(headers);
  if (value !== null) {
    if (/^bearer\s/i.test(value)) return "bearer";
    if (/^basic\s/i.test(value)) return "basic";
    if (value !== "") return "custom";
  }
  return offerInherit ? "inherit" : "none";
}

/** The first Authorization header, enabled or not, gets the value (null removes it). */
function withAuthHeader(headers: readonly KeyValue[], value: string | null): KeyValue[] {
  const at = authHeaderAt(headers, false);
  if (value === null) return at < 0 ? [...headers] : headers.filter((_, i) => i !== at);
  if (at < 0) return [...headers, { name: "Authorization", value, enabled: true }];
  return headers.map((h, i) => (i === at ? { ...h, value, enabled: true } : h));
}

export interface AuthPair {
  headers: KeyValue[];
  auth: Auth | null;
}

export function defaultParams(kind: SignedKind): Record<string, string> {
  const params: Record<string, string> = {};
  for (const field of schemeOf(kind)?.fields ?? []) if (field.options) params[field.key] = field.options[0];
  return params;
}

export function changeAuthType(pair: AuthPair, type: AuthType, offerInherit: boolean): AuthPair {
  const { headers, auth } = pair;
  switch (type) {
    case "inherit":
      return { headers: withAuthHeader(headers, null), auth: null };
    case "none":
      return { headers: withAuthHeader(headers, null), auth: offerInherit ? { kind: "none", params: {} } : null };
    case "bearer":
      return { headers: withAuthHeader(headers, "Bearer {{token}}"), auth: null };
    case "basic":
      return { headers: withAuthHeader(headers, "Basic {{username}}:{{password}}"), auth: null };
    case "custom": {
      const current = authHeader(headers);
      return { headers: withAuthHeader(headers, current ?? "Token "), auth: null };
    }
    default: {
      const params = auth?.kind === type ? { ...auth.params } : defaultParams(type);
      return { headers: withAuthHeader(headers, null), auth: { kind: type, params } };
    }
  }
}

export function bearerToken(headers: readonly KeyValue[]): string {
  return (authHeader(headers) ?? "").replace(/^bearer\s+/i, "");
}

export function setBearerToken(headers: readonly KeyValue[], token: string): KeyValue[] {
  return withAuthHeader(headers, `Bearer ${token}`);
}

export function basicParts(headers: readonly KeyValue[]): { username: string; password: string } {
  const rest = (authHeader(headers) ?? "").replace(/^basic\s+/i, "");
  const colon = rest.indexOf(":");
  return colon < 0 ? { username: rest, password: "" } : { username: rest.slice(0, colon), password: rest.slice(colon + 1) };
}

export function setBasicParts(headers: readonly KeyValue[], username: string, password: string): KeyValue[] {
  return withAuthHeader(headers, `Basic ${username}:${password}`);
}

export function setCustomHeader(headers: readonly KeyValue[], value: string): KeyValue[] {
  return withAuthHeader(headers, value);
}

/** The signed kind's fields that apply to its current OAuth 2 grant, in catalogue order. */
export function visibleFields(auth: Auth): AuthField[] {
  const grant = auth.params.grant || "client_credentials";
  return (schemeOf(auth.kind)?.fields ?? []).filter((field) => !field.when || field.when.includes(grant));
}

/** The token panel's line: "Token cached, expires in 12 min, can refresh" or the no-token text. */
export function tokenLine(
  status: { hasToken: boolean; expiresAt: number | null; hasRefresh: boolean },
  nowMs: number,
  texts: { cached: string; expiresIn: (m: number) => string; expired: string; canRefresh: string; noToken: string },
): string {
  if (!status.hasToken) return texts.noToken;
  let line = texts.cached;
  if (status.expiresAt !== null) {
    const minutes = Math.round((status.expiresAt - nowMs / 1000) / 60);
    line += minutes > 0 ? texts.expiresIn(minutes) : texts.expired;
  }
  if (status.hasRefresh) line += texts.canRefresh;
  return line;
}

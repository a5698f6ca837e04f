// Every failure of a send ends as one value of the engine's error shape, so the failure face reads one
// kind of thing whether the native side, a reference or a script failed.
import type { EngineError } from "../common/model";

export type InterfaceCode = "EREF" | "ESCRIPT" | "EAPP";

// A failure found before anything went on the wire: no peer, no timings but the total.
export function invalidError(code: string, message: string): EngineError {
  return {
    phase: "invalid",
    code,
    message,
    host: null,
    port: null,
    remoteAddr: null,
    timing: { dnsUs: null, connectUs: null, tlsUs: null, sendUs: null, ttfbUs: null, downloadUs: null, totalUs: 0 },
  };
}

export function interfaceError(code: InterfaceCode, message: string): EngineError {
  return invalidError(code, message);
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

// A rejection of `send_request` already is an engine error; anything else (a bug, a refused command
// answering with text) becomes EAPP so the face still has a code to explain.
export function normalizeError(thrown: unknown): EngineError {
  if (thrown !== null && typeof thrown === "object" && "code" in thrown && "message" in thrown) {
    const e = thrown as Partial<EngineError> & { code: unknown; message: unknown };
    return {
      phase: typeof e.phase === "string" ? e.phase : "invalid",
      code: String(e.code),
      message: typeof e.message === "string" ? e.message : asText(e.message),
      host: e.host ?? null,
      port: e.port ?? null,
      remoteAddr: e.remoteAddr ?? null,
      timing: e.timing ?? null,
    };
  }
  return interfaceError("EAPP", asText(thrown));
}

export function isEngineError(value: unknown): value is EngineError {
  return value !== null && typeof value === "object" && "code" in value && "message" in value && "phase" in value;
}

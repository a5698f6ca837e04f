// The texts with which the page reports its own uncaught failures to the native log.

export interface ErrorLocation {
  message: string;
  filename: string;
  lineno: number;
  colno: number;
}

export function uncaughtErrorText(e: ErrorLocation): string {
  return `${e.message} at ${e.filename}:${e.lineno}:${e.colno}`;
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

// The stack tells most, then the message; a rejection with a plain value is reported as that value.
export function unhandledRejectionText(reason: unknown): string {
  const described =
    reason !== null && typeof reason === "object"
      ? nonEmptyText((reason as { stack?: unknown }).stack) ?? nonEmptyText((reason as { message?: unknown }).message)
      : null;
  return "unhandled rejection: " + (described ?? String(reason));
}

// Command failures arrive as the command's error value, normally its text; show that text as it is.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  return String(error);
}

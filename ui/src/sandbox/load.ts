// The sandbox is not part of the page's first load: it carries the helper library and the worker's
// runtime as text, which nothing needs before the first script runs. Callers get it here, fetched once
// on first use.
type Sandbox = typeof import("./index");

let loading: Promise<Sandbox> | null = null;

export function loadSandbox(): Promise<Sandbox> {
  loading ??= import("./index").catch((error: unknown) => {
    // A failed load is tried again on the next use rather than remembered.
    loading = null;
    throw error;
  });
  return loading;
}

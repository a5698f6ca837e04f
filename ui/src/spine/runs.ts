// Responses kept for references and comparisons: an in-memory map in front of the IndexedDB database
// "halvero", store "runs". The database is a cache that may be missing or refused; every failure of it
// is swallowed and the memory map carries on.
import type { RequestSpec, ResponseData, StoredRun } from "../common/model";
import { RUN_NOTES } from "./texts";

export const MAX_STORED_BODY = 5242880;
const DB_NAME = "halvero";
const STORE = "runs";

// Only text bodies are kept, and not huge ones.
export function storedRunOf(
  entry: { id: string; root: string; path: string | null; at: number; request: RequestSpec },
  response: Pick<ResponseData, "status" | "statusText" | "headers" | "contentType" | "sizeBytes" | "timing" | "bodyText" | "bodyBase64" | "truncated">,
): StoredRun {
  let bodyText: string | null = response.bodyText;
  let bodyNote: string | null = null;
  if (bodyText === null && response.bodyBase64 !== null) bodyNote = RUN_NOTES.binary;
  else if (bodyText !== null && bodyText.length > MAX_STORED_BODY) {
    bodyText = null;
    bodyNote = RUN_NOTES.tooLarge;
  } else if (bodyText !== null && response.truncated) bodyNote = RUN_NOTES.truncated;
  return {
    ...entry,
    status: response.status,
    statusText: response.statusText,
    headers: response.headers,
    contentType: response.contentType,
    sizeBytes: response.sizeBytes,
    totalUs: response.timing?.totalUs ?? null,
    bodyText,
    bodyNote,
  };
}

const memory = new Map<string, StoredRun>();
let opening: Promise<IDBDatabase | null> | null = null;

function openDatabase(): Promise<IDBDatabase | null> {
  if (opening) return opening;
  opening = new Promise((resolve) => {
    try {
      if (typeof indexedDB === "undefined") return resolve(null);
      const request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = () => {
        const store = request.result.createObjectStore(STORE, { keyPath: "id" });
        store.createIndex("root", "root");
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return opening;
}

function withStore<T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T> | void): Promise<T | null> {
  return openDatabase().then(
    (db) =>
      new Promise<T | null>((resolve) => {
        if (!db) return resolve(null);
        try {
          const tx = db.transaction(STORE, mode);
          const request = work(tx.objectStore(STORE));
          tx.oncomplete = () => resolve(request ? (request.result ?? null) : null);
          tx.onerror = () => resolve(null);
          tx.onabort = () => resolve(null);
        } catch {
          resolve(null);
        }
      }),
  );
}

export const runStore = {
  async putRun(run: StoredRun): Promise<void> {
    memory.set(run.id, run);
    await withStore("readwrite", (store) => void store.put(run));
  },
  async getRun(id: string): Promise<StoredRun | null> {
    const cached = memory.get(id);
    if (cached) return cached;
    const found = await withStore<StoredRun | undefined>("readonly", (store) => store.get(id));
    if (found) memory.set(id, found);
    return found ?? null;
  },
  cachedRun(id: string): StoredRun | null {
    return memory.get(id) ?? null;
  },
  async deleteRuns(ids: readonly string[]): Promise<void> {
    for (const id of ids) memory.delete(id);
    await withStore("readwrite", (store) => {
      for (const id of ids) store.delete(id);
    });
  },
  async warmRuns(ids: readonly string[]): Promise<void> {
    await Promise.all(ids.filter((id) => !memory.has(id)).map((id) => runStore.getRun(id)));
  },
};

// For tests: forget the memory map and the open database.
export function resetRunStore(): void {
  memory.clear();
  opening = null;
}

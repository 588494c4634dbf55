// The slot both pages share for the preview picture. WebKit's local storage holds about 5 MB per origin and a
// full-size preview data URL is often larger, so the picture goes through IndexedDB, which has no such limit.
const DB = "vellumo";
const STORE = "handoff";
export const PREVIEW_KEY = "vellumo_preview";

function openDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === "undefined") return reject("No storage for the preview");
    const req = indexedDB.open(DB, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(String(req.error?.message ?? req.error));
  });
}

function run<T>(mode: IDBTransactionMode, op: (s: IDBObjectStore) => IDBRequest): Promise<T> {
  return openDb().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        const tx = db.transaction(STORE, mode);
        const req = op(tx.objectStore(STORE));
        tx.oncomplete = () => {
          db.close();
          resolve(req.result as T);
        };
        tx.onerror = tx.onabort = () => {
          db.close();
          reject(String(tx.error?.message ?? req.error?.message ?? "Cannot store the preview"));
        };
      }),
  );
}

export interface Handoff {
  put(dataUrl: string): Promise<void>;
  take(): Promise<string | null>;
}

export const idbHandoff: Handoff = {
  put: (dataUrl) => run<void>("readwrite", (s) => s.put(dataUrl, PREVIEW_KEY)),
  take: () => run<string | undefined>("readonly", (s) => s.get(PREVIEW_KEY)).then((v) => v ?? null, () => null),
};

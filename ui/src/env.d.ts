// The build-time switches the interface reads (Vite replaces them with constants when it builds).
interface ImportMetaEnv {
  // "1" in test builds of the program: src/test-hooks.ts is loaded.
  readonly VITE_HALVERO_TEST_HOOKS?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

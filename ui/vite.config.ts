import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The views import from "react" and are served by Preact's React-compatible layer (preact/compat):
// the page's first script is 61 KB instead of 261 KB with React DOM, so it loads and runs in a
// fraction of the time. React itself is not installed, so an import that slips past these names
// fails the build. Exact names only, so "react-dom/client" is not read as "react-dom" plus a path.
const reactToPreact = [
  { find: /^react$/, replacement: "preact/compat" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
];

export default defineConfig({
  plugins: [react()],
  resolve: { alias: reactToPreact },
  build: {
    outDir: "dist",
    sourcemap: false,
    // The shell serves these files from memory under a strict content security policy: no inline
    // scripts or styles, every file by its own hashed name.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    // The tests check behaviour, never speed: these bounds only stop a test that hangs. Vitest's 5 s
    // default is a timing assertion in disguise on a loaded machine (the cases over megabytes of text).
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});

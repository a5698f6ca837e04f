// The built page in a real browser engine: Debian's chromium driven by playwright-core.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    // The tests check behaviour, never speed: these bounds only stop a test that hangs, with room for a
    // busy machine (each file builds its page with Vite and starts chromium in its hooks). Waits for a
    // page state inside a test are bounded on their own and say what they waited for.
    testTimeout: 180_000,
    hookTimeout: 300_000,
    // expect.poll gives up after 1 s by default.
    expect: { poll: { timeout: 30_000 } },
  },
});

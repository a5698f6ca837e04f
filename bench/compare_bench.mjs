#!/usr/bin/env node
// Comparing two runs' bodies in the interface: two 1 MB JSON bodies that differ in four values, the case
// the compare view meets with a big answer sent twice. Times `compareBodies` (parse, normalise, format,
// line diff, context rows) from the interface's own source, loaded through Vite as the tests load it.
//
// Usage: node bench/compare_bench.mjs [RUNS]    (default 7 runs; needs ui/node_modules)
// Goal: under 2 s a comparison on a desktop machine, so opening the view does not feel stuck.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../ui/", import.meta.url));
const { runnerImport } = await import(createRequire(ui).resolve("vite"));
const { module: diff } = await runnerImport(`${ui}src/compare/diff.ts`, { root: ui, configFile: false, logLevel: "warn" });

const runs = Number(process.argv[2] ?? 7);
const items = Array.from({ length: 24000 }, (_, i) => ({ id: i, name: `Item ${i}`, price: i % 97 }));
const a = JSON.stringify({ items });
const b = JSON.stringify({ items: items.map((it) => (it.id % 6000 === 7 ? { ...it, price: -1 } : it)) });

const times = [];
for (let run = 0; run < runs; run++) {
  const start = performance.now();
  const result = diff.compareBodies(a, b, []);
  times.push(performance.now() - start);
  if (result.paths.length !== 4) throw new Error(`expected 4 changed paths, got ${result.paths.length}`);
}
times.sort((x, y) => x - y);
const ms = (t) => `${Math.round(t)} ms`;
console.log(
  `compare two ${(a.length / 1e6).toFixed(1)} MB JSON bodies (${(JSON.stringify(JSON.parse(a), null, 2).length / 1e6).toFixed(1)} MB formatted), 4 changes, ${runs} runs: ` +
    `median ${ms(times[Math.floor(runs / 2)])}, best ${ms(times[0])}, worst ${ms(times[runs - 1])} (goal: under 2000 ms)`,
);

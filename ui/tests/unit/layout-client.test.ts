// The page's side of the big-text layout worker, against a stand-in worker that lays out as the real one does.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bigText, layoutAnswer } from "../../src/response/layout";

class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  terminated = false;
  private parts: string[] = [];
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(ask: { kind: string; text?: string; n: number; format?: boolean }): void {
    if (ask.kind === "part") return void this.parts.push(ask.text as string);
    const { head, parts } = layoutAnswer(this.parts.join(""), ask.format as boolean);
    this.parts = [];
    setTimeout(() => {
      this.onmessage?.({ data: { n: ask.n, kind: "head", head, count: parts ? parts.length : null } });
      parts?.forEach((units, index) => this.onmessage?.({ data: { n: ask.n, kind: "part", index, units } }));
    }, 1);
  }
  terminate(): void {
    this.terminated = true;
  }
}

describe("layout worker on the page's side", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    FakeWorker.made = [];
    vi.stubGlobal("Worker", FakeWorker);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("lays out through one worker and ends it once it has been idle, so its heap goes with it", async () => {
    const { layOut, WORKER_IDLE_MS } = await import("../../src/response/layout-client");
    const run = async (text: string) => {
      const laid = layOut(text, true);
      await vi.advanceTimersByTimeAsync(5);
      return laid;
    };
    const first = await run('{"a":[1,2]}');
    expect(first.pretty).toBe(true);
    expect(bigText(first)).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}');
    await vi.advanceTimersByTimeAsync(WORKER_IDLE_MS - 100);
    // Asked again before the idle time ran out: the same worker, and the idle time starts over.
    await run("[]");
    await vi.advanceTimersByTimeAsync(WORKER_IDLE_MS - 100);
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0].terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(FakeWorker.made[0].terminated).toBe(true);
    // The next body gets a fresh worker.
    // Not JSON, so shown as it is: the answer has no parts and the page cuts them from its own text.
    const plain = await run("x\ny");
    expect(plain.offsets).toEqual(new Uint32Array([0, 2]));
    expect(plain.parts).toEqual(["x\ny"]);
    expect(FakeWorker.made).toHaveLength(2);
  });
});

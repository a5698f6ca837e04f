import { describe, expect, it } from "vitest";
import { nextTask } from "../../src/spine/next-task";

describe("nextTask", () => {
  it("wakes every loop that waits at once, in order", async () => {
    const woke: number[] = [];
    await Promise.all([1, 2, 3].map((n) => nextTask().then(() => woke.push(n))));
    expect(woke).toEqual([1, 2, 3]);
  });

  it("settles in a later task, after the work already queued as microtasks", async () => {
    const order: string[] = [];
    const waited = nextTask().then(() => order.push("next task"));
    void Promise.resolve()
      .then(() => order.push("microtask"))
      .then(() => order.push("chained microtask"));
    await waited;
    expect(order).toEqual(["microtask", "chained microtask", "next task"]);
  });
});

import { describe, expect, it } from "vitest";

import { createTaskQueue } from "./taskQueue";

// A task that runs until the test ends it.
function gate() {
  let open!: () => void;
  let fail!: () => void;
  const done = new Promise<void>((resolve, reject) => {
    open = resolve;
    fail = () => reject(new Error("failed"));
  });
  return { done, open, fail };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("createTaskQueue", () => {
  it("runs at most its limit at once, in order, and a failed or finished task hands on its place", async () => {
    const queue = createTaskQueue(3);
    const gates = Array.from({ length: 6 }, gate);
    const started: number[] = [];
    gates.forEach((g, i) =>
      queue.add(() => {
        started.push(i);
        return g.done;
      }),
    );
    expect(started).toEqual([0, 1, 2]);
    expect([queue.running, queue.waiting]).toEqual([3, 3]);

    gates[1].fail();
    await tick();
    expect(started).toEqual([0, 1, 2, 3]);
    gates[0].open();
    gates[2].open();
    await tick();
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    expect([queue.running, queue.waiting]).toEqual([3, 0]);
  });

  it("never starts a task taken back while it waited, and taking back a started one changes nothing", async () => {
    const queue = createTaskQueue(1);
    const first = gate();
    const started: string[] = [];
    const backFirst = queue.add(() => {
      started.push("first");
      return first.done;
    });
    const backSecond = queue.add(async () => void started.push("second"));
    queue.add(async () => void started.push("third"));
    backSecond();
    backFirst();
    expect(queue.waiting).toBe(1);
    first.open();
    await tick();
    expect(started).toEqual(["first", "third"]);
  });

  it("counts a task that throws before its promise as finished", async () => {
    const queue = createTaskQueue(1);
    const started: string[] = [];
    queue.add(() => {
      throw new Error("at once");
    });
    queue.add(async () => void started.push("next"));
    await tick();
    expect(started).toEqual(["next"]);
    expect(queue.running).toBe(0);
  });
});

// Runs at most `limit` tasks at once, in the order they were added. A task
// that has not started yet can be taken back; one that started runs to its
// end, and its place goes to the next waiting task however it ends.
export interface TaskQueue {
  add(task: () => Promise<unknown>): () => void;
  readonly running: number;
  readonly waiting: number;
}

export function createTaskQueue(limit: number): TaskQueue {
  const waiting: Array<() => Promise<unknown>> = [];
  let running = 0;

  const next = () => {
    while (running < limit && waiting.length > 0) {
      const task = waiting.shift()!;
      running++;
      let ran: Promise<unknown>;
      try {
        ran = task();
      } catch (err) {
        ran = Promise.reject(err);
      }
      void ran
        .catch(() => {})
        .finally(() => {
          running--;
          next();
        });
    }
  };

  return {
    add(task) {
      waiting.push(task);
      next();
      return () => {
        const at = waiting.indexOf(task);
        if (at >= 0) waiting.splice(at, 1);
      };
    },
    get running() {
      return running;
    },
    get waiting() {
      return waiting.length;
    },
  };
}

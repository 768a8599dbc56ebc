// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { render, unmountAll } from "../../../testing/render";
import { createTaskQueue } from "./taskQueue";
import { Thumbnail, type ThumbnailSource } from "./Thumbnail";

// The browser's observer, driven by the test: it says which elements are in
// view when the test scrolls.
class FakeObserver {
  static all: FakeObserver[] = [];
  elements: Element[] = [];
  constructor(private readonly callback: IntersectionObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe(element: Element) {
    this.elements.push(element);
  }
  unobserve() {}
  disconnect() {
    this.elements = [];
  }
  takeRecords() {
    return [];
  }
  static show(elements: Element[], visible: boolean) {
    for (const observer of FakeObserver.all) {
      const mine = observer.elements.filter((e) => elements.includes(e));
      if (mine.length === 0) continue;
      const entries = mine.map((target) => ({ target, isIntersecting: visible }) as IntersectionObserverEntry);
      observer.callback(entries, observer as unknown as IntersectionObserver);
    }
  }
}

// Pictures made on request, each finished by the test.
function pictures() {
  const asked: number[] = [];
  const finish = new Map<number, (url: string) => void>();
  const source: ThumbnailSource = {
    queue: createTaskQueue(3),
    make: (id) => {
      asked.push(id);
      return new Promise((resolve) => finish.set(id, resolve));
    },
  };
  return { asked, finish, source };
}

beforeEach(() => {
  FakeObserver.all = [];
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = FakeObserver;
});
afterEach(async () => {
  await unmountAll();
  delete (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;
});

async function rowsOf(count: number, source: ThumbnailSource) {
  const { container } = await render(
    <>
      {Array.from({ length: count }, (_, id) => (
        <Thumbnail key={id} fileId={id} fallback="icon" source={source} />
      ))}
    </>,
  );
  return { container, spots: [...container.querySelectorAll("span")] };
}

describe("Thumbnail", () => {
  it("makes nothing for rows not yet seen, and at most three at once for rows in view", async () => {
    const { asked, finish, source } = pictures();
    const { container, spots } = await rowsOf(1000, source);
    expect(asked).toEqual([]);
    expect(container.querySelectorAll("img")).toHaveLength(0);

    await act(async () => FakeObserver.show(spots.slice(0, 5), true));
    expect(asked).toEqual([0, 1, 2]);
    await act(async () => finish.get(1)!("data:image/jpeg;base64,b25l"));
    expect(asked).toEqual([0, 1, 2, 3]);
    expect([...container.querySelectorAll("img")].map((img) => img.getAttribute("src"))).toEqual([
      "data:image/jpeg;base64,b25l",
    ]);
    expect(spots[1].textContent).toBe("");
    expect(spots[0].textContent).toBe("icon");
  });

  it("drops a row scrolled past before its turn, and keeps the icon when making fails", async () => {
    const queue = createTaskQueue(1);
    const asked: number[] = [];
    const failures = new Map<number, () => void>();
    const source: ThumbnailSource = {
      queue,
      make: (id) => {
        asked.push(id);
        return new Promise((_, reject) => failures.set(id, () => reject(new Error("not a picture"))));
      },
    };
    const { container, spots } = await rowsOf(3, source);
    await act(async () => FakeObserver.show(spots, true));
    await act(async () => FakeObserver.show([spots[1]], false));
    await act(async () => failures.get(0)!());
    expect(asked).toEqual([0, 2]);
    expect(spots[0].textContent).toBe("icon");
    expect(container.querySelectorAll("img")).toHaveLength(0);
  });
});

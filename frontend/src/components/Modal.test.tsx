// @vitest-environment jsdom
// The keyboard inside a dialog: where the focus starts, that Tab cannot
// leave it, that Escape answers only a dialog that may be dismissed, and
// that the focus goes back to where it was once the dialog has closed.
import { useRef, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { focused, keyboardUser } from "../testing/keyboard";
import { render, unmountAll } from "../testing/render";
import { Modal } from "./Modal";
import { useFocusTrap } from "./useFocusTrap";

afterEach(unmountAll);

interface PageProps {
  dismissable?: boolean;
  marked?: boolean;
  // The answer takes away the button that opened the dialog.
  answerRemovesOpener?: boolean;
}

function Page({ dismissable = true, marked = true, answerRemovesOpener = false }: PageProps) {
  const [open, setOpen] = useState(false);
  const [answered, setAnswered] = useState(false);
  const close = () => {
    setOpen(false);
    setAnswered(true);
  };
  return (
    <>
      {!(answerRemovesOpener && answered) && (
        <button type="button" onClick={() => setOpen(true)}>
          Open
        </button>
      )}
      <button type="button" data-focus-home>
        Home
      </button>
      <button type="button">Behind</button>
      <Modal isOpen={open} onDismiss={dismissable ? close : undefined} labelledBy="title">
        <h2 id="title">Question</h2>
        <input aria-label="Name" />
        <button type="button" disabled>
          Off
        </button>
        <button type="button" onClick={close}>
          Cancel
        </button>
        <button type="button" onClick={close} data-autofocus={marked || undefined}>
          OK
        </button>
      </Modal>
    </>
  );
}

// Opens the dialog from the keyboard, as its opener would be used.
async function openFromKeyboard(props: Parameters<typeof Page>[0] = {}) {
  const { container } = await render(<Page {...props} />);
  const user = keyboardUser();
  await user.tab();
  expect(focused()).toBe("Open");
  await user.keyboard("{Enter}");
  const isOpen = () => getComputedStyle(container.querySelector("[role=dialog]")!.parentElement!).display !== "none";
  expect(isOpen()).toBe(true);
  return { container, user, isOpen };
}

describe("Modal", () => {
  it.each([
    ["the control marked as the main answer", true, "OK"],
    ["the first control when none is marked", false, "Name"],
  ])("starts the focus on %s", async (_case, marked, expected) => {
    await openFromKeyboard({ marked });
    expect(focused()).toBe(expected);
  });

  it("keeps Tab and Shift+Tab going round its own enabled controls", async () => {
    const { user } = await openFromKeyboard();
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await user.tab();
      seen.push(focused());
    }
    for (let i = 0; i < 4; i++) {
      await user.tab({ shift: true });
      seen.push(focused());
    }
    expect(seen).toEqual(["Name", "Cancel", "OK", "Name", "OK", "Cancel", "Name", "OK"]);
  });

  type User = ReturnType<typeof keyboardUser>;
  const overlay = () => document.querySelector("[role=dialog]")!.parentElement!;
  it.each([
    ["Escape", (u: User) => u.keyboard("{Escape}")],
    ["its own Cancel, from the keyboard", (u: User) => u.keyboard("{Shift>}{Tab}{/Shift}{Enter}")],
    ["a click beside the panel", (u: User) => u.click(overlay())],
  ])("gives the focus back to its opener when closed by %s", async (_case, close) => {
    const { user, isOpen } = await openFromKeyboard();
    await close(user);
    expect(isOpen()).toBe(false);
    expect(focused()).toBe("Open");
  });

  it("hands the focus to the screen's resting place when its opener went away with the answer", async () => {
    const { user } = await openFromKeyboard({ answerRemovesOpener: true });
    await user.keyboard("{Enter}");
    expect(focused()).toBe("Home");
  });

  it("without a dismiss answer, stays up through Escape and clicks beside it", async () => {
    const { user, isOpen } = await openFromKeyboard({ dismissable: false });
    await user.keyboard("{Escape}");
    await user.click(overlay());
    expect(isOpen()).toBe(true);
    await user.tab();
    expect(focused()).toBe("Name");
  });

  it("brings back focus that landed behind it", async () => {
    const { container, user } = await openFromKeyboard();
    // The focused answer goes away, as a button swapped for another does.
    (document.activeElement as HTMLElement).blur();
    await user.tab();
    expect(focused()).toBe("Name");
    container.querySelector<HTMLButtonElement>("button")!.focus();
    expect(focused()).toBe("Name");
  });

  it("leaves Escape to the page's own shortcuts once it has answered it", async () => {
    const { user } = await openFromKeyboard();
    let reachedWindow: boolean | null = null;
    window.addEventListener("keydown", (e) => (reachedWindow = e.defaultPrevented), { once: true });
    await user.keyboard("{Escape}");
    // The key still travels up, but marked as used.
    expect(reachedWindow).toBe(true);
  });

  it("over another trap, holds the keys itself and hands back into the one below", async () => {
    function Stacked() {
      const frame = useRef<HTMLDivElement>(null);
      const [asking, setAsking] = useState(false);
      useFocusTrap(frame, true);
      return (
        <>
          <button type="button">Page</button>
          <div ref={frame} tabIndex={-1}>
            <button type="button" onClick={() => setAsking(true)}>
              Ask
            </button>
            <button type="button">Next</button>
          </div>
          <Modal isOpen={asking} onDismiss={() => setAsking(false)} labelledBy="q">
            <h2 id="q">Sure?</h2>
            <button type="button">No</button>
            <button type="button" data-autofocus>
              Yes
            </button>
          </Modal>
        </>
      );
    }
    await render(<Stacked />);
    const user = keyboardUser();
    expect(focused()).toBe("Ask");
    await user.keyboard("{Enter}");
    expect(focused()).toBe("Yes");
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await user.tab();
      seen.push(focused());
    }
    expect(seen).toEqual(["No", "Yes", "No"]);
    await user.keyboard("{Escape}");
    expect(focused()).toBe("Ask");
    await user.tab();
    await user.tab();
    expect(focused()).toBe("Ask");
  });
});

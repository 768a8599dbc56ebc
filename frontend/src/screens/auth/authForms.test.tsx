// @vitest-environment jsdom
// The two password forms and the screen that picks one, rendered into a DOM
// and driven as a user would, with the bridge's runtime over a test host
// that records what reached the backend.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { keyboardUser } from "../../testing/keyboard";
import { button, errorText, field, render, settle, type, unmountAll, click } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { AuthScreen } from "./AuthScreen";
import { CreatePasswordForm } from "./CreatePasswordForm";
import { LoginForm } from "./LoginForm";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

async function showCreateForm() {
  const onLoginSuccess = vi.fn();
  const { container } = await render(<CreatePasswordForm onLoginSuccess={onLoginSuccess} initialError="" />);
  const fill = async (password: string, confirmation: string) => {
    await type(field(container, "Password"), password);
    await type(field(container, "Confirm Password"), confirmation);
    await click(button(container, "SAVE"));
  };
  return { container, onLoginSuccess, fill };
}

describe("CreatePasswordForm", () => {
  it.each([
    ["5 characters", "12345", "12345", "Password must be at least 6 characters long"],
    ["3 characters that are 6 UTF-8 bytes", "ééé", "ééé", "Password must be at least 6 characters long"],
    ["a short password that also differs", "abc", "xyz", "Password must be at least 6 characters long"],
    ["1001 characters", "a".repeat(1001), "a".repeat(1001), "Password must not exceed 1000 characters in length"],
    ["6 characters and another confirmation", "123456", "123457", "Passwords do not match"],
    ["a confirmation that differs only in case", "Secret1", "secret1", "Passwords do not match"],
  ])("refuses %s on the page and calls nothing", async (_case, password, confirmation, message) => {
    const form = await showCreateForm();
    await form.fill(password, confirmation);
    expect(errorText(form.container)).toBe(message);
    expect(host.calls("CreatePassword")).toEqual([]);
    expect(form.onLoginSuccess).not.toHaveBeenCalled();
  });

  it.each([
    ["6 characters", "123456"],
    ["1000 characters", "b".repeat(1000)],
    ["3 emoji, 6 UTF-16 units", "😀😀😀"],
    ["600 two-byte characters", "é".repeat(600)],
  ])("hands %s to the backend", async (_case, password) => {
    const form = await showCreateForm();
    await form.fill(password, password);
    expect(host.calls("CreatePassword")).toEqual([[password]]);
  });

  it("has the focus in its first field when it appears", async () => {
    const form = await showCreateForm();
    expect(document.activeElement).toBe(field(form.container, "Password"));
    const toggles = [...form.container.querySelectorAll('button[aria-label="Show password"]')];
    expect(toggles.map((t) => t.getAttribute("aria-controls"))).toEqual(
      ["Password", "Confirm Password"].map((label) => field(form.container, label).id),
    );
  });

  it("tells the user the shortest length that it enforces", async () => {
    const form = await showCreateForm();
    const stated = Number(/at least (\d+) characters/.exec(form.container.textContent ?? "")?.[1]);
    await form.fill("x".repeat(stated - 1), "x".repeat(stated - 1));
    expect(errorText(form.container)).toMatch(/at least/);
    await form.fill("x".repeat(stated), "x".repeat(stated));
    expect(host.calls("CreatePassword")).toEqual([["x".repeat(stated)]]);
  });

  it("disables the form while the backend works and lands when it agrees", async () => {
    const form = await showCreateForm();
    await form.fill("correct horse", "correct horse");
    expect(button(form.container, "Loading...").disabled).toBe(true);
    expect(field(form.container, "Password").disabled).toBe(true);
    expect(field(form.container, "Confirm Password").disabled).toBe(true);
    host.answer("CreatePassword", { result: null });
    await settle();
    expect(form.onLoginSuccess).toHaveBeenCalledTimes(1);
    expect(errorText(form.container)).toBe("");
  });

  it("shows the backend's refusal in words a person can act on and keeps what was typed", async () => {
    const form = await showCreateForm();
    const long = "é".repeat(600);
    await form.fill(long, long);
    host.answer("CreatePassword", { error: "password must not exceed 1000 characters" });
    await settle();
    expect(errorText(form.container)).toBe("The password can have at most 1000 characters.");
    expect(field(form.container, "Password").value).toBe(long);
    expect(field(form.container, "Confirm Password").value).toBe(long);
    expect(button(form.container, "SAVE").disabled).toBe(false);
    expect(form.onLoginSuccess).not.toHaveBeenCalled();
  });

  it("clears an earlier message when a new attempt starts", async () => {
    const form = await showCreateForm();
    await form.fill("12345", "12345");
    await form.fill("correct horse", "correct horse");
    expect(errorText(form.container)).toBe("");
  });
});

describe("LoginForm", () => {
  async function showLoginForm(initialError = "") {
    const onLoginSuccess = vi.fn();
    const shown = await render(<LoginForm onLoginSuccess={onLoginSuccess} initialError={initialError} />);
    const logIn = async (password: string) => {
      await type(field(shown.container, "Password"), password);
      await click(button(shown.container, "LOG IN"));
    };
    return { ...shown, onLoginSuccess, logIn };
  }

  it("asks for a password before calling anything", async () => {
    const form = await showLoginForm();
    await click(button(form.container, "LOG IN"));
    expect(errorText(form.container)).toBe("Please enter your password");
    expect(host.calls("VerifyPassword")).toEqual([]);
  });

  it.each(["invalid password", "failed to decrypt database", "initialization failed"])(
    "says only that the password is not right when the backend answers %s",
    async (refusal) => {
      const form = await showLoginForm();
      await form.logIn("wrong horse");
      expect(host.calls("VerifyPassword")).toEqual([["wrong horse"]]);
      expect(button(form.container, "Loading...").disabled).toBe(true);
      expect(field(form.container, "Password").disabled).toBe(true);
      host.answer("VerifyPassword", { error: refusal });
      await settle();
      expect(errorText(form.container)).toBe("That password is not right.");
      expect(field(form.container, "Password").value).toBe("wrong horse");
      expect(field(form.container, "Password").disabled).toBe(false);
      expect(form.onLoginSuccess).not.toHaveBeenCalled();
      // The refused text is selected in the focused field: typing replaces it.
      const input = field(form.container, "Password");
      expect(document.activeElement).toBe(input);
      expect([input.selectionStart, input.selectionEnd]).toEqual([0, "wrong horse".length]);
    },
  );

  it("has the focus when it appears, so typing and Enter log in without a click", async () => {
    const form = await showLoginForm();
    expect(document.activeElement).toBe(field(form.container, "Password"));
    await keyboardUser().keyboard("correct horse{Enter}");
    expect(host.calls("VerifyPassword")).toEqual([["correct horse"]]);
  });

  it("shows the password on request and says when Caps Lock is on", async () => {
    const form = await showLoginForm();
    const input = field(form.container, "Password");
    const toggle = form.container.querySelector<HTMLButtonElement>('button[aria-label="Show password"]')!;
    const user = keyboardUser();
    await user.keyboard("secret");
    expect([input.type, toggle.getAttribute("aria-pressed")]).toEqual(["password", "false"]);
    await click(toggle);
    expect([input.type, toggle.getAttribute("aria-pressed"), input.value]).toEqual(["text", "true", "secret"]);
    await click(toggle);
    expect(input.type).toBe("password");

    const hint = () => {
      const id = input.getAttribute("aria-describedby");
      return id === null ? null : document.getElementById(id);
    };
    input.focus();
    expect(hint()).toBeNull();
    await user.keyboard("{CapsLock}A");
    expect(hint()?.textContent).toBe("Caps Lock is on");
    await user.keyboard("{CapsLock}a");
    expect(hint()).toBeNull();
  });

  it("unlocks with the right password", async () => {
    const form = await showLoginForm();
    await form.logIn("correct horse");
    host.answer("VerifyPassword", { result: null });
    await settle();
    expect(form.onLoginSuccess).toHaveBeenCalledTimes(1);
  });

  it("takes the initial error when it appears and whenever it changes to a message", async () => {
    const form = await showLoginForm("Failed to initialize application. Please restart.");
    expect(errorText(form.container)).toBe("Failed to initialize application. Please restart.");
    await click(button(form.container, "LOG IN"));
    expect(errorText(form.container)).toBe("Please enter your password");
    const rerender = (initialError: string) =>
      form.rerender(<LoginForm onLoginSuccess={form.onLoginSuccess} initialError={initialError} />);
    await rerender("");
    expect(errorText(form.container)).toBe("Please enter your password");
    await rerender("Something else went wrong.");
    expect(errorText(form.container)).toBe("Something else went wrong.");
  });
});

describe("AuthScreen", () => {
  it.each([
    ["a first run", { result: true }, "Welcome to Nivra", ""],
    ["a vault that exists", { result: false }, "Nivra", ""],
    ["a backend that cannot say", { error: "boom" }, "Nivra", "Failed to initialize application. Please restart."],
  ])("shows Loading... and then the form for %s", async (_case, answer, title, error) => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const { container } = await render(<AuthScreen onLoginSuccess={() => {}} />);
    expect(container.textContent).toBe("Loading...");
    expect(host.calls("IsFirstTimeSetup")).toEqual([[]]);
    host.answer("IsFirstTimeSetup", answer);
    await settle();
    expect(container.querySelector("h1")?.textContent).toBe(title);
    expect(errorText(container)).toBe(error);
    expect(console.mock.calls).toEqual(error ? [["Failed to check if first time setup:", "boom"]] : []);
    expect(host.calls("IsFirstTimeSetup")).toHaveLength(1);
  });
});

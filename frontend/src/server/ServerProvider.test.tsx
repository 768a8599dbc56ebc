// @vitest-environment jsdom
// The page's server controller over the bridge's runtime: which calls reach
// the backend for which sequence of requests, and what each request answers.
import { Component, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { render, settle, unmountAll } from "../testing/render";
import { installTestHost, type TestHost } from "../testing/testHost";
import { type ServerControls, ServerProvider, useServer } from "./ServerProvider";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(unmountAll);

// Renders the provider with a probe that shows the rendered flags and hands
// the latest controls to the test.
async function showProvider() {
  let latest: ServerControls | undefined;
  function Probe() {
    latest = useServer();
    return <output>{`running=${latest.isRunning} starting=${latest.isStarting}`}</output>;
  }
  const { container } = await render(
    <ServerProvider>
      <Probe />
    </ServerProvider>,
  );
  return {
    controls: () => latest!,
    shown: () => container.textContent,
  };
}

// Answers the port question, which every start asks first.
async function answerPort(port = 53320) {
  host.answer("GetDefaultPort", { result: port });
  await settle();
}

async function startedServer() {
  const server = await showProvider();
  const start = server.controls().startServer();
  await answerPort();
  host.answer("StartServer", { result: null });
  await settle();
  expect(await start).toBe(true);
  host.reset();
  return server;
}

describe("startServer", () => {
  it("starts once for two requests made while the first is outstanding", async () => {
    const server = await showProvider();
    const first = server.controls().startServer();
    const second = server.controls().startServer();
    await answerPort(40123);
    expect(server.shown()).toBe("running=false starting=true");
    await answerPort(40123);
    expect(host.calls("StartServer")).toEqual([[40123]]);
    expect(await second).toBe(true);
    host.answer("StartServer", { result: null });
    await settle();
    expect(await first).toBe(true);
    await settle();
    expect(server.shown()).toBe("running=true starting=false");
  });

  it("does not start a running server again", async () => {
    const server = await startedServer();
    const again = server.controls().startServer();
    await answerPort();
    expect(await again).toBe(true);
    expect(host.calls("StartServer")).toEqual([]);
  });

  it("answers false when the start fails, and a later request tries again", async () => {
    const server = await showProvider();
    const failed = server.controls().startServer();
    await answerPort();
    host.answer("StartServer", { error: "server failed to start: address in use" });
    await settle();
    expect(await failed).toBe(false);
    await settle();
    expect(server.shown()).toBe("running=false starting=false");

    const retry = server.controls().startServer();
    await answerPort();
    expect(host.calls("StartServer")).toHaveLength(2);
    host.answer("StartServer", { result: null });
    await settle();
    expect(await retry).toBe(true);
  });

  it("answers false without starting when the port cannot be read", async () => {
    const server = await showProvider();
    const start = server.controls().startServer();
    host.answer("GetDefaultPort", { error: "invalid settings file" });
    await settle();
    expect(await start).toBe(false);
    expect(host.calls("StartServer")).toEqual([]);
  });
});

describe("stopServer", () => {
  it("answers true without a call when the server is not running", async () => {
    const server = await showProvider();
    expect(await server.controls().stopServer()).toBe(true);
    expect(host.calls("StopServer")).toEqual([]);
  });

  it("stops a running server, after which a start really starts it", async () => {
    const server = await startedServer();
    const stop = server.controls().stopServer();
    host.answer("StopServer", { result: null });
    await settle();
    expect(await stop).toBe(true);
    await settle();
    expect(server.shown()).toBe("running=false starting=false");

    const start = server.controls().startServer();
    await answerPort();
    expect(host.calls("StartServer")).toHaveLength(1);
    host.answer("StartServer", { result: null });
    await settle();
    expect(await start).toBe(true);
  });

  it("answers false when the stop fails and still counts the server as running", async () => {
    const server = await startedServer();
    const stop = server.controls().stopServer();
    host.answer("StopServer", { error: "shutdown timed out" });
    await settle();
    expect(await stop).toBe(false);
    await settle();
    expect(server.shown()).toBe("running=true starting=false");

    const start = server.controls().startServer();
    await answerPort();
    expect(await start).toBe(true);
    expect(host.calls("StartServer")).toEqual([]);
  });
});

it("useServer outside a ServerProvider says where it belongs", async () => {
  class Catch extends Component<{ children: ReactNode }, { message: string }> {
    state = { message: "" };
    static getDerivedStateFromError(error: Error) {
      return { message: error.message };
    }
    render() {
      return this.state.message || this.props.children;
    }
  }
  function Lost() {
    useServer();
    return null;
  }
  const quiet = console.error;
  console.error = () => {};
  try {
    const { container } = await render(
      <Catch>
        <Lost />
      </Catch>,
    );
    expect(container.textContent).toBe("useServer must be used within a ServerProvider");
  } finally {
    console.error = quiet;
  }
});

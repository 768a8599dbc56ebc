import { createContext, type ReactNode, useCallback, useContext, useMemo, useRef, useState } from "react";

import { GetDefaultPort, StartServer, StopServer } from "../bridge";

export interface ServerControls {
  isRunning: boolean;
  isStarting: boolean;
  // True when the server runs afterwards (also when it already ran or was
  // being started); false when the start failed.
  startServer: () => Promise<boolean>;
  // True when the server is stopped afterwards (also when it was not
  // running); false when the stop failed. Never rejects.
  stopServer: () => Promise<boolean>;
}

const ServerContext = createContext<ServerControls | null>(null);

// The one controller of the nearby-sharing server for the whole page. It sits
// above the routes, so the server's state outlives screens and locking.
export function ServerProvider({ children }: { children: ReactNode }) {
  const [isRunning, setIsRunning] = useState(false);
  const [isStarting, setIsStarting] = useState(false);
  // Rendered state arrives a render late; a second click before then must
  // see a start in progress at once, so the truth is kept here too.
  const running = useRef(false);
  const starting = useRef(false);

  const startServer = useCallback(async () => {
    const port = await GetDefaultPort().catch(() => null);
    if (port === null) return false;
    if (running.current || starting.current) return true;
    starting.current = true;
    setIsStarting(true);
    try {
      await StartServer(port);
      running.current = true;
      return true;
    } catch {
      running.current = false;
      return false;
    } finally {
      starting.current = false;
      setIsRunning(running.current);
      setIsStarting(false);
    }
  }, []);

  const stopServer = useCallback(async () => {
    if (!running.current) return true;
    try {
      await StopServer();
    } catch {
      return false;
    }
    running.current = false;
    starting.current = false;
    setIsRunning(false);
    return true;
  }, []);

  const controls = useMemo(
    () => ({ isRunning, isStarting, startServer, stopServer }),
    [isRunning, isStarting, startServer, stopServer],
  );
  return <ServerContext.Provider value={controls}>{children}</ServerContext.Provider>;
}

export function useServer(): ServerControls {
  const controls = useContext(ServerContext);
  if (!controls) throw new Error("useServer must be used within a ServerProvider");
  return controls;
}

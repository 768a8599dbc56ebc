import { useCallback, useEffect, useState } from "react";
import { BrowserRouter } from "react-router-dom";

import { type SelfLockReason, subscribe } from "./bridge";
import { AppRoutes } from "./routes/AppRoutes";
import { useServer } from "./server/ServerProvider";

// Owns whether the vault is unlocked. Kept in memory only: every load of the
// page starts locked, whatever the backend's state. The backend may lock by
// itself (idle, the desktop's screen lock, a suspend); the page then follows
// it to the log-in form and says why.
export function App() {
  const [isAuthenticated, setIsAuthenticated] = useState(false);
  const [lockedItself, setLockedItself] = useState<SelfLockReason | null>(null);
  const { stopServer } = useServer();
  const onLoginSuccess = useCallback(() => {
    setLockedItself(null);
    setIsAuthenticated(true);
  }, []);
  const onLock = useCallback(() => {
    setLockedItself(null);
    setIsAuthenticated(false);
  }, []);
  useEffect(
    () =>
      subscribe("locked-itself", ({ reason }) => {
        // The backend stopped the server already; this brings the page's
        // controller in line, and answers at once.
        void stopServer();
        setLockedItself(reason);
        setIsAuthenticated(false);
      }),
    [stopServer],
  );
  return (
    <BrowserRouter>
      <AppRoutes
        isAuthenticated={isAuthenticated}
        onLoginSuccess={onLoginSuccess}
        onLock={onLock}
        lockedItself={lockedItself}
      />
    </BrowserRouter>
  );
}

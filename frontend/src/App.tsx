import { useCallback, useState } from "react";
import { BrowserRouter } from "react-router-dom";

import { AppRoutes } from "./routes/AppRoutes";

// Owns whether the vault is unlocked. Kept in memory only: every load of the
// page starts locked, whatever the backend's state.
export function App() {
  const [isAuthenticated, setIsAuthenticated] = useState(false);
  const onLoginSuccess = useCallback(() => setIsAuthenticated(true), []);
  const onLock = useCallback(() => setIsAuthenticated(false), []);
  return (
    <BrowserRouter>
      <AppRoutes isAuthenticated={isAuthenticated} onLoginSuccess={onLoginSuccess} onLock={onLock} />
    </BrowserRouter>
  );
}

import type { ReactNode } from "react";
import { Navigate } from "react-router-dom";

// Everything but the authentication screen is behind the vault's password.
export function RequireAuth({ isAuthenticated, children }: { isAuthenticated: boolean; children: ReactNode }) {
  if (!isAuthenticated) return <Navigate to="/auth" replace />;
  return <>{children}</>;
}

import { Navigate, Route, Routes } from "react-router-dom";

import type { SelfLockReason } from "../bridge";
import { AppLayout } from "../layout/AppLayout";
import { AuthScreen } from "../screens/auth/AuthScreen";
import { FolderFiles } from "../screens/folder/FolderFiles";
import { NearbySharingPage } from "../screens/nearby/NearbySharingPage";
import { ReceivedFolders } from "../screens/received/ReceivedFolders";
import { SettingsPage } from "../screens/settings/SettingsPage";
import { RequireAuth } from "./RequireAuth";

interface AppRoutesProps {
  isAuthenticated: boolean;
  onLoginSuccess: () => void;
  onLock: () => void;
  lockedItself?: SelfLockReason | null;
}

// Unlocking always lands on "/", whatever path was first asked for: "/auth"
// sends an unlocked page there, and the guard sends a locked one to "/auth".
export function AppRoutes({ isAuthenticated, onLoginSuccess, onLock, lockedItself = null }: AppRoutesProps) {
  return (
    <Routes>
      <Route
        path="/auth"
        element={isAuthenticated ? <Navigate to="/" replace /> : <AuthScreen onLoginSuccess={onLoginSuccess} lockedItself={lockedItself} />}
      />
      <Route
        element={
          <RequireAuth isAuthenticated={isAuthenticated}>
            <AppLayout onLock={onLock} />
          </RequireAuth>
        }
      >
        <Route path="/" element={<ReceivedFolders />} />
        <Route path="/folder/:folderId" element={<FolderFiles />} />
        <Route path="/nearby-sharing" element={<NearbySharingPage />} />
        <Route path="/settings" element={<SettingsPage />} />
      </Route>
      <Route
        path="*"
        element={
          <RequireAuth isAuthenticated={isAuthenticated}>
            <Navigate to="/" replace />
          </RequireAuth>
        }
      />
    </Routes>
  );
}

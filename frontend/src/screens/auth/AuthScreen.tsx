import styled from "styled-components";

import type { SelfLockReason } from "../../bridge";
import { CreatePasswordForm } from "./CreatePasswordForm";
import { LoginForm } from "./LoginForm";
import { useFirstTimeSetup } from "./useFirstTimeSetup";

const initFailed = "Failed to initialize application. Please restart.";

// The locked page: the create-password form on the first run, the log-in form
// after that. When the backend cannot say which, the log-in form shows why
// rather than leaving "Loading..." up for good.
interface AuthScreenProps {
  onLoginSuccess: () => void;
  // Why the vault locked by itself, when it did.
  lockedItself?: SelfLockReason | null;
}

export function AuthScreen({ onLoginSuccess, lockedItself = null }: AuthScreenProps) {
  const firstRun = useFirstTimeSetup();
  return (
    <Area>
      {firstRun.state === "asking" && <Loading>Loading...</Loading>}
      {firstRun.state === "answered" && firstRun.firstRun && (
        <CreatePasswordForm onLoginSuccess={onLoginSuccess} initialError="" />
      )}
      {firstRun.state === "answered" && !firstRun.firstRun && (
        <LoginForm onLoginSuccess={onLoginSuccess} initialError="" lockedItself={lockedItself} />
      )}
      {firstRun.state === "failed" && <LoginForm onLoginSuccess={onLoginSuccess} initialError={initFailed} />}
    </Area>
  );
}

const Area = styled.main`
  display: flex;
  align-items: center;
  justify-content: center;
  min-height: 100vh;
  background: ${({ theme }) => theme.colors.background};
`;

const Loading = styled.p`
  margin: 0;
  font-size: ${({ theme }) => theme.fontSizes.large};
  color: ${({ theme }) => theme.colors.textSecondary};
  text-align: center;
`;

import { useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import styled from "styled-components";

import nearbySharingIcon from "../../assets/icons/nearby-sharing-icon.svg";
import nivraIcon from "../../assets/icons/nivra-icon.svg";
import receivedIcon from "../../assets/icons/received-icon.svg";
import settingsIcon from "../../assets/icons/settings-icon.svg";
import { LockApp } from "../../bridge";
import { Icon } from "../../components/Icon";
import { useServer } from "../../server/ServerProvider";
import { space } from "../../theme";
import { ExitNearbySharingDialog } from "./ExitNearbySharingDialog";
import { LockButton } from "./LockButton";
import { NavEntry } from "./NavEntry";

const nearbySharingPath = "/nearby-sharing";
const settingsPath = "/settings";

export function Sidebar({ onLock }: { onLock: () => void }) {
  const { pathname } = useLocation();
  const navigation = useGuardedNavigation();
  const lock = useLock(onLock);

  return (
    <Column>
      <Logo>
        <Icon src={nivraIcon} />
      </Logo>
      <Nav>
        <NavEntry
          icon={receivedIcon}
          label="Received"
          target="/"
          active={pathname === "/" || pathname.startsWith("/folder")}
          onOpen={navigation.open}
        />
        <NavEntry
          icon={nearbySharingIcon}
          label="Nearby Sharing"
          target={nearbySharingPath}
          active={pathname.startsWith(nearbySharingPath)}
          onOpen={navigation.open}
        />
        <NavEntry
          icon={settingsIcon}
          label="Settings"
          target={settingsPath}
          active={pathname.startsWith(settingsPath)}
          onOpen={navigation.open}
        />
      </Nav>
      <LockButton onClick={lock} />
      <ExitNearbySharingDialog isOpen={navigation.asking} onStay={navigation.stay} onExit={navigation.exit} />
    </Column>
  );
}

// Leaving nearby sharing while its server runs would cut the phone off in
// the middle, so the user is asked first; everything else navigates at once.
function useGuardedNavigation() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { isRunning, stopServer } = useServer();
  const [pendingTarget, setPendingTarget] = useState<string | null>(null);

  const open = (target: string) => {
    if (pathname === nearbySharingPath && isRunning && target !== nearbySharingPath) setPendingTarget(target);
    else navigate(target);
  };
  const exit = () => {
    void stopServer();
    if (pendingTarget !== null) navigate(pendingTarget);
    setPendingTarget(null);
  };
  const stay = () => setPendingTarget(null);

  return { open, exit, stay, asking: pendingTarget !== null };
}

// Locking asks nothing: the server stops, the backend forgets the key, and
// the page returns to the log-in form. If the backend cannot lock, the page
// stays as it is rather than pretend.
function useLock(onLock: () => void) {
  const { stopServer } = useServer();
  return async () => {
    await stopServer();
    try {
      await LockApp();
    } catch (err) {
      console.error("Failed to lock app:", err);
      return;
    }
    onLock();
  };
}

const Column = styled.aside`
  display: flex;
  flex-direction: column;
  flex-shrink: 0;
  width: 250px;
  padding: 0 ${({ theme }) => theme.spacing.md};
  border-right: 1px solid ${({ theme }) => theme.colors.divider};
`;

const Logo = styled.div`
  padding: ${space("xl", "lg", "lg")};
`;

const Nav = styled.nav`
  display: flex;
  flex-direction: column;
  flex-grow: 1;
  padding: ${({ theme }) => theme.spacing.md} 0;
`;

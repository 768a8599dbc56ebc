import { useEffect, useState } from "react";
import styled from "styled-components";

import nivraIcon from "../assets/icons/nivra-icon.svg";
import { IsFirstTimeSetup } from "../bridge";

type VaultState = "loading" | "absent" | "present" | "unknown";

const vaultText: Record<VaultState, string> = {
  loading: "Loading...",
  absent: "No vault on this computer yet.",
  present: "A vault is ready on this computer.",
  unknown: "Failed to initialize application. Please restart.",
};

// The first screen until the password screens take its place: the logo, the
// product name and whether a vault exists, which proves the page reached the
// backend through the bridge.
export function StartScreen() {
  const [state, setState] = useState<VaultState>("loading");

  useEffect(() => {
    let current = true;
    IsFirstTimeSetup().then(
      (firstRun) => current && setState(firstRun ? "absent" : "present"),
      (err: unknown) => {
        console.error("Failed to check if first time setup:", err);
        if (current) setState("unknown");
      },
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <Area>
      <Logo src={nivraIcon} alt="" />
      <Title>Nivra</Title>
      <Status data-testid="vault-state">{vaultText[state]}</Status>
    </Area>
  );
}

const Area = styled.main`
  min-height: 100vh;
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  background: ${({ theme }) => theme.colors.background};
`;

const Logo = styled.img`
  width: 7rem;
  height: 8rem;
`;

const Title = styled.h1`
  font-size: ${({ theme }) => theme.fontSizes.xxlarge};
  color: ${({ theme }) => theme.colors.darkGray};
  margin: ${({ theme }) => theme.spacing.lg} 0 ${({ theme }) => theme.spacing.md};
`;

const Status = styled.p`
  font-size: ${({ theme }) => theme.fontSizes.large};
  color: ${({ theme }) => theme.colors.lightGray};
  margin: 0;
`;

import styled from "styled-components";

import type { SelfLockReason } from "../../bridge";

export const lockedItselfText = "Nivra locked itself";

const reasonText: Record<SelfLockReason, string> = {
  idle: "idle",
  "screen-locked": "screen locked",
  suspend: "suspend",
};

// Why the log-in form is showing when the user did not press Lock.
export function LockedItselfNotice({ reason }: { reason: SelfLockReason }) {
  return (
    <Notice role="status">
      <strong>{lockedItselfText}</strong>
      <Reason>Reason: {reasonText[reason] ?? reason}</Reason>
    </Notice>
  );
}

const Notice = styled.div`
  margin-bottom: ${({ theme }) => theme.spacing.lg};
  padding: ${({ theme }) => theme.spacing.md};
  border-left: 3px solid ${({ theme }) => theme.colors.primary};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  color: ${({ theme }) => theme.colors.textPrimary};
  text-align: center;
`;

const Reason = styled.div`
  margin-top: ${({ theme }) => theme.spacing.sm};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

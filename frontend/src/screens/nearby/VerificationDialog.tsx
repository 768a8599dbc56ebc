import { useId } from "react";
import styled from "styled-components";

import { Button } from "../../components/Button";
import { Modal } from "../../components/Modal";
import { space } from "../../theme";
import { formatCertificateHash } from "./formatCertificateHash";

export type ModalState = "waiting" | "confirm";

interface VerificationDialogProps {
  certificateHash: string;
  modalState: ModalState;
  onConfirm: () => void;
  onDiscard: () => void;
}

// The user compares the certificate's fingerprint with the one the phone
// shows before the phone gets a session. Only the two buttons answer it: a
// stray click or key must not decide whether a stranger may connect.
export function VerificationDialog({ certificateHash, modalState, onConfirm, onDiscard }: VerificationDialogProps) {
  const titleId = useId();
  const explanationId = useId();
  return (
    <Modal isOpen labelledBy={titleId} describedBy={explanationId}>
      <Header id={titleId}>Verification</Header>
      <Body>
        <Explanation id={explanationId}>
          To ensure that the connection is safe, make sure that the hexadecimal characters below match what is shown
          on the other device.
        </Explanation>
        <HashBox>
          <Hash>{formatCertificateHash(certificateHash)}</Hash>
        </HashBox>
        <Warning>If the characters do not match, the connection may not be secure and should be discarded.</Warning>
      </Body>
      <Footer>
        <DiscardButton onClick={onDiscard}>DISCARD AND START OVER</DiscardButton>
        {modalState === "waiting" ? (
          <WaitingButton disabled>WAITING FOR THE SENDER...</WaitingButton>
        ) : (
          <ConfirmButton onClick={onConfirm} data-autofocus>
            CONFIRM AND CONNECT
          </ConfirmButton>
        )}
      </Footer>
    </Modal>
  );
}

const Header = styled.h2`
  margin: 0;
  padding: ${space("lg")};
  border-bottom: 1px solid ${({ theme }) => theme.colors.divider};
  font-size: ${({ theme }) => theme.fontSizes.xlarge};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textStrong};
  text-align: center;
`;

const Body = styled.div`
  padding: ${space("xl", "lg")};
  text-align: center;
`;

const Explanation = styled.p`
  margin: ${space(0, 0, "xl")};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  line-height: ${({ theme }) => theme.lineHeights.normal};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const HashBox = styled.div`
  padding: ${space("lg")};
  background: ${({ theme }) => theme.colors.surface};
  border: 1px solid ${({ theme }) => theme.colors.divider};
  border-radius: ${({ theme }) => theme.borderRadius.large};
`;

// Left-aligned inside a centred block: the lines end in the space after
// their last group, and centring each line would shift the last one.
const Hash = styled.pre`
  display: inline-block;
  margin: 0;
  text-align: left;
  font-family: "Courier New", monospace;
  font-size: ${({ theme }) => theme.fontSizes.medium};
  line-height: ${({ theme }) => theme.lineHeights.relaxed};
  color: ${({ theme }) => theme.colors.textStrong};
  white-space: pre-wrap;
  word-break: break-all;
`;

const Warning = styled.p`
  margin: ${space("md", 0, 0)};
  font-size: ${({ theme }) => theme.fontSizes.note};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

// The two answers side by side at one width, however long their words.
const Footer = styled.div`
  display: grid;
  grid-template-columns: 1fr 1fr;
  gap: ${space("md")};
  padding: ${space("lg")};
  border-top: 1px solid ${({ theme }) => theme.colors.divider};
`;

const Answer = styled(Button)`
  white-space: normal;
  text-transform: uppercase;
`;

const DiscardButton = styled(Answer).attrs({ variant: "secondary" })``;

// Stands where CONFIRM AND CONNECT will be until the sender asks; a status
// to read, so it keeps its full contrast.
const WaitingButton = styled(Answer).attrs({ variant: "secondary" })`
  &:disabled {
    border-style: dashed;
    background: ${({ theme }) => theme.colors.surface};
    opacity: 1;
    cursor: progress;
  }
`;

const ConfirmButton = styled(Answer).attrs({ variant: "primary" })``;

import { useId } from "react";
import styled, { css } from "styled-components";

import { Modal } from "../../components/Modal";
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
        <DiscardButton type="button" onClick={onDiscard}>
          DISCARD AND START OVER
        </DiscardButton>
        {modalState === "waiting" ? (
          <WaitingButton type="button" disabled>
            WAITING FOR THE SENDER...
          </WaitingButton>
        ) : (
          <ConfirmButton type="button" onClick={onConfirm} data-autofocus>
            CONFIRM AND CONNECT
          </ConfirmButton>
        )}
      </Footer>
    </Modal>
  );
}

const Header = styled.h2`
  margin: 0;
  padding: 1.5rem;
  border-bottom: 1px solid #e9ecef;
  font-size: 1.5rem;
  font-weight: 600;
  color: #212529;
  text-align: center;
`;

const Body = styled.div`
  padding: 2rem 1.5rem;
  text-align: center;
`;

const Explanation = styled.p`
  margin: 0 0 2rem;
  font-size: 1rem;
  line-height: 1.5;
  color: #6c757d;
`;

const HashBox = styled.div`
  padding: 1.5rem;
  background: #f8f9fa;
  border: 1px solid #e9ecef;
  border-radius: 8px;
`;

// Left-aligned inside a centred block: the lines end in the space after
// their last group, and centring each line would shift the last one.
const Hash = styled.pre`
  display: inline-block;
  margin: 0;
  text-align: left;
  font-family: "Courier New", monospace;
  font-size: 1rem;
  line-height: 1.6;
  color: #212529;
  white-space: pre-wrap;
  word-break: break-all;
`;

const Warning = styled.p`
  margin: 1rem 0 0;
  font-size: 0.9rem;
  color: #6c757d;
`;

const Footer = styled.div`
  display: flex;
  flex-wrap: wrap;
  justify-content: center;
  gap: 1rem;
  padding: 1.5rem;
  border-top: 1px solid #e9ecef;
`;

const button = css`
  min-width: 140px;
  padding: 0.75rem 1.5rem;
  border-radius: 4px;
  font-family: inherit;
  font-size: 0.875rem;
  font-weight: 600;
  text-transform: uppercase;
`;

const DiscardButton = styled.button`
  ${button}
  background: #ffffff;
  border: 1px solid #6c757d;
  color: #6c757d;
  cursor: pointer;

  &:hover {
    background: #f8f9fa;
  }
`;

const WaitingButton = styled.button`
  ${button}
  background: #f8f9fa;
  border: 1px solid #e9ecef;
  color: #6c757d;
  opacity: 0.7;
  cursor: not-allowed;
`;

const ConfirmButton = styled.button`
  ${button}
  background: #28a745;
  border: 1px solid #28a745;
  color: #ffffff;
  cursor: pointer;

  &:hover {
    background: #218838;
  }
`;

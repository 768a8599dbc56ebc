import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import styled from "styled-components";

import {
  ConfirmRegistration,
  GetLocalIPs,
  type PrepareUploadRequest,
  RejectRegistration,
  RenewPin,
  StopTransfer,
} from "../../bridge";
import { useServer } from "../../server/ServerProvider";
import { space } from "../../theme";
import { ConnectStep } from "./ConnectStep";
import { type BatchProgress, FileReceiving, useBatchProgress } from "./FileReceiving";
import { IntroStep } from "./IntroStep";
import { Stepper } from "./Stepper";
import type { Step } from "./steps";
import { TransferRequest } from "./TransferRequest";
import { TransferResults } from "./TransferResults";
import { useBridgeEvent } from "./useBridgeEvent";
import { type ModalState, VerificationDialog } from "./VerificationDialog";

// Receiving files from a phone, from starting the server to the summary.
// The page follows the backend through its events; all of its state starts
// afresh whenever the page is shown again.
export function NearbySharingPage() {
  const navigate = useNavigate();
  const { isRunning, startServer, stopServer } = useServer();
  const localIPs = useLocalIPs();
  const [currentStep, setCurrentStep] = useState<Step>("intro");
  const [currentSessionId, setCurrentSessionId] = useState("");
  const [transferData, setTransferData] = useState<PrepareUploadRequest | null>(null);
  const [showVerificationModal, setShowVerificationModal] = useState(false);
  const [certificateHash, setCertificateHash] = useState("");
  const [modalState, setModalState] = useState<ModalState>("waiting");
  const [isUsingQRMode, setIsUsingQRMode] = useState(true);
  const [wrongPinTried, setWrongPinTried] = useState(false);
  const [guessesSpent, setGuessesSpent] = useState(false);
  const progress = useBatchProgress(transferData);

  // Back at the start nothing of the last peer may linger: a batch held from
  // it would otherwise be offered to the next peer's Accept step.
  const backToIntro = () => {
    setTransferData(null);
    setCurrentSessionId("");
    setWrongPinTried(false);
    setGuessesSpent(false);
    setCurrentStep("intro");
  };

  const registrationConfirmed = () => {
    setShowVerificationModal(false);
    setCurrentStep("accept");
  };

  useBridgeEvent("ping-received", () => {
    setShowVerificationModal(true);
    setModalState("waiting");
  });
  useBridgeEvent("register-request-received", () => {
    if (!isUsingQRMode) {
      setModalState("confirm");
      return;
    }
    // Scanning the code already proved the peer saw this screen; only when
    // the automatic approval fails is the user asked.
    ConfirmRegistration().then(registrationConfirmed, (err) => {
      console.error("\u274C Failed to auto-confirm QR registration:", err);
      setModalState("confirm");
      setShowVerificationModal(true);
    });
  });
  // The backend answered a wrong PIN itself; a user who mistyped learns it
  // here, and the dialog a ping opened waits no longer for that peer.
  useBridgeEvent("pin-wrong", () => {
    setWrongPinTried(true);
    if (modalState === "waiting") setShowVerificationModal(false);
  });
  useBridgeEvent("pin-guesses-spent", () => setGuessesSpent(true));
  // The new PIN comes as a "pin-changed", which the Connect step follows.
  const renewPin = async () => {
    try {
      await RenewPin();
    } catch (err) {
      console.error("Failed to draw a new PIN:", err);
      return;
    }
    setGuessesSpent(false);
    setWrongPinTried(false);
  };
  useBridgeEvent("certificate-hash", (hash) => setCertificateHash(String(hash)));
  useBridgeEvent("prepare-upload-request", (request) => {
    // An accepted batch is followed to its end: another peer's announcement
    // then waits unanswered instead of taking its place.
    const following = currentStep === "receive" || currentStep === "results";
    if (following && currentSessionId && request.sessionId !== currentSessionId) return;
    setTransferData(request);
    setCurrentSessionId(request.sessionId);
  });
  useBridgeEvent("close-connection", async ({ sessionId, transferOngoing }) => {
    // The summary has already been reached and the server stopped; a late
    // farewell from the peer must not take it away.
    if (currentStep === "results") return;
    // Another peer leaving ends nothing of the one whose batch is shown.
    if (currentSessionId && sessionId !== currentSessionId) return;
    // The peer that was being verified has gone.
    setShowVerificationModal(false);
    setModalState("waiting");
    await stopServer();
    if (transferOngoing) setCurrentStep("results");
    else backToIntro();
  });

  const getStarted = async () => {
    const started = await startServer();
    if (started) setCurrentStep("connect");
    return started;
  };

  const confirmRegistration = async () => {
    try {
      await ConfirmRegistration();
    } catch (err) {
      console.error("Failed to confirm registration:", err);
      return;
    }
    registrationConfirmed();
  };

  const discardAndStartOver = async () => {
    try {
      await RejectRegistration();
    } catch (err) {
      console.error("Failed to reject registration:", err);
    }
    setShowVerificationModal(false);
    setModalState("waiting");
    await stopServer();
    backToIntro();
  };

  const accepted = (sessionId: string) => {
    setCurrentSessionId(sessionId);
    setCurrentStep("receive");
  };

  // Finishing ends the batch before the server; stopping by hand cuts the
  // peer off first, so no further upload starts while the batch ends.
  const finishBatch = async () => {
    try {
      await StopTransfer(currentSessionId);
    } catch {
      return;
    }
    await stopServer();
    setCurrentStep("results");
  };
  const stopTransfer = async () => {
    await stopServer();
    try {
      await StopTransfer(currentSessionId);
    } catch {
      return;
    }
    setCurrentStep("results");
  };

  const viewFiles = async () => {
    await stopServer();
    navigate("/");
  };

  return (
    <Page>
      <TitleBar>
        <Title>Nearby Sharing: Receive Files</Title>
      </TitleBar>
      <Stepper currentStep={currentStep} />
      <Content>
        {currentStep === "intro" && <IntroStep onStart={getStarted} />}
        {currentStep === "connect" && (
          <ConnectStep
            isUsingQRMode={isUsingQRMode}
            onToggleMode={() => setIsUsingQRMode((qr) => !qr)}
            serverRunning={isRunning}
            localIPs={localIPs}
            certificateHash={certificateHash}
            wrongPinTried={wrongPinTried}
            guessesSpent={guessesSpent}
            onRenewPin={() => void renewPin()}
          />
        )}
        {currentStep === "accept" && (
          <TransferRequest
            heldRequest={transferData}
            onAccepted={accepted}
            onRejected={() => setTransferData(null)}
            onReceiving={() => setCurrentStep("receive")}
          />
        )}
        {currentStep === "receive" && transferData && progress && (
          <FileReceiving
            request={transferData}
            progress={progress}
            onComplete={() => void finishBatch()}
            onStop={() => void stopTransfer()}
          />
        )}
        {currentStep === "results" && (
          <TransferResults batch={summary(transferData, progress)} onViewFiles={() => void viewFiles()} />
        )}
      </Content>
      {showVerificationModal && (
        <VerificationDialog
          certificateHash={certificateHash}
          modalState={modalState}
          onConfirm={() => void confirmRegistration()}
          onDiscard={() => void discardAndStartOver()}
        />
      )}
    </Page>
  );
}

// The batch as the results tell it: the files announced, and those of its
// session that were stored, each once.
function summary(batch: PrepareUploadRequest | null, progress: BatchProgress | null): PrepareUploadRequest | null {
  if (!batch) return null;
  return { ...batch, transferredFiles: batch.transferredFiles + (progress?.received.length ?? 0) };
}

// The computer's addresses, asked once when the page appears.
function useLocalIPs(): string[] {
  const [localIPs, setLocalIPs] = useState<string[]>([]);
  useEffect(() => {
    GetLocalIPs().then(
      (addresses) => setLocalIPs(addresses ?? []),
      (err) => console.error("Failed to get network info:", err),
    );
  }, []);
  return localIPs;
}

// It reaches over the content area's padding, so the lines under the title
// and the stepper run from edge to edge.
const Page = styled.div`
  display: flex;
  flex-direction: column;
  min-height: calc(100% + 2 * ${({ theme }) => theme.spacing.md});
  margin: calc(-1 * ${({ theme }) => theme.spacing.md});
  background: ${({ theme }) => theme.colors.surface};
`;

const TitleBar = styled.header`
  padding: ${space("md", "xl")};
  background: ${({ theme }) => theme.colors.background};
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
`;

const Title = styled.h2`
  margin: 0;
  font-size: ${({ theme }) => theme.fontSizes.xlarge};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textStrong};
  text-align: center;
`;

const Content = styled.section`
  display: flex;
  flex: 1;
  flex-direction: column;
  align-items: center;
  padding: ${space("xxl", "xl")};
  background: ${({ theme }) => theme.colors.background};
`;

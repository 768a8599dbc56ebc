import { useEffect, useReducer, useRef } from "react";
import styled, { keyframes } from "styled-components";

import folderIcon from "../../assets/icons/folder-icon.svg";
import type { FileProgress, PrepareUploadRequest } from "../../bridge";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { formatFileSize } from "../../lib/formatFileSize";
import { sanitizeText } from "../../lib/sanitizeText";
import { Spinner } from "./parts";
import { useBridgeEvent } from "./useBridgeEvent";

// Long enough for the last file's line to be seen at its final count before
// the results replace it.
export const completionDelayMs = 1000;

interface FileReceivingProps {
  request: PrepareUploadRequest;
  progress: BatchProgress;
  onComplete: () => void;
  onStop: () => void;
}

// Progress of an accepted batch. When every announced file is stored or
// failed, the batch is finished a moment later.
export function FileReceiving({ request, progress, onComplete, onStop }: FileReceivingProps) {
  const finished = progress.received.length + progress.failed.length;
  const allAnswered = request.totalFiles > 0 && finished === request.totalFiles;
  useCompletion(allAnswered, onComplete);

  const shownNumber = Math.min(progress.received.length + (progress.pending.length > 0 ? 1 : 0), request.totalFiles);

  return (
    <Column>
      <Header>
        <Spinner $size={20} $ring={2} aria-hidden="true" />
        Receiving and encrypting files
      </Header>
      <Counters>
        <Title>
          <Icon src={folderIcon} size="2rem" />
          {sanitizeText(request.title)}
        </Title>
        <Counter>{`${shownNumber}/${request.totalFiles} files`}</Counter>
        <Counter $end>{`${formatFileSize(progress.receivedBytes)}/${formatFileSize(request.totalSize)}`}</Counter>
      </Counters>
      <Footer>
        <StopButton onClick={onStop}>
          <b>{"\u2715"}</b> STOP TRANSFER
        </StopButton>
      </Footer>
    </Column>
  );
}

export interface BatchProgress {
  sessionId: string;
  pending: FileProgress[];
  received: string[];
  failed: string[];
  receivedBytes: number;
}

// The announced batch's files as the backend reports them stored or failed.
// Counting starts with the announcement, not with the Receive step: on a
// fast network the first file can be stored before ACCEPT's answer has
// brought that step on screen. A new announcement starts a new count.
export function useBatchProgress(request: PrepareUploadRequest | null): BatchProgress | null {
  const [counted, dispatch] = useReducer(countFile, null);
  useBridgeEvent("file-received", (event) => request && dispatch({ kind: "received", event, request }));
  useBridgeEvent("file-receive-failed", (event) => request && dispatch({ kind: "failed", event, request }));
  if (!request) return null;
  return counted?.sessionId === request.sessionId ? counted : startProgress(request);
}

function startProgress(request: PrepareUploadRequest): BatchProgress {
  return {
    sessionId: request.sessionId,
    pending: request.files.map((file) => ({
      sessionId: request.sessionId,
      fileId: file.id,
      fileName: file.fileName,
      fileSize: file.size,
    })),
    received: [],
    failed: [],
    receivedBytes: 0,
  };
}

interface FileEvent {
  kind: "received" | "failed";
  event: FileProgress;
  request: PrepareUploadRequest;
}

// Each file of the batch is counted once, whichever of its events comes
// first or again; files of other sessions are not this batch's.
function countFile(counted: BatchProgress | null, { kind, event, request }: FileEvent): BatchProgress | null {
  if (event.sessionId !== request.sessionId) return counted;
  const state = counted?.sessionId === request.sessionId ? counted : startProgress(request);
  const { fileId, fileSize } = event;
  const pending = state.pending.filter((entry) => entry.fileId !== fileId);
  if (kind === "received") {
    if (state.received.includes(fileId)) return { ...state, pending };
    return { ...state, pending, received: [...state.received, fileId], receivedBytes: state.receivedBytes + fileSize };
  }
  if (state.failed.includes(fileId)) return { ...state, pending };
  return { ...state, pending, failed: [...state.failed, fileId] };
}

// One timer, set when the last file is answered; leaving the step before it
// fires (STOP TRANSFER, the peer closing) cancels it.
function useCompletion(allAnswered: boolean, onComplete: () => void) {
  const latest = useRef(onComplete);
  latest.current = onComplete;
  useEffect(() => {
    if (!allAnswered) return;
    const timer = setTimeout(() => latest.current(), completionDelayMs);
    return () => clearTimeout(timer);
  }, [allAnswered]);
}

const rise = keyframes`
  from {
    opacity: 0;
    transform: translateY(10px);
  }
  to {
    opacity: 1;
    transform: translateY(0);
  }
`;

const Column = styled.div`
  width: 100%;
  max-width: 600px;
  border: 1px solid ${({ theme }) => theme.colors.frame};
  border-radius: 8px;
  animation: ${rise} 0.3s ease-out;
`;

const Header = styled.div`
  display: flex;
  align-items: center;
  justify-content: center;
  gap: 0.75rem;
  padding: 2rem;
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
  font-size: 1rem;
  color: ${({ theme }) => theme.colors.lightGray};
`;

const Counters = styled.div`
  display: flex;
  align-items: center;
  gap: 2rem;
  padding: 1.5rem;
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
`;

const Title = styled.span`
  display: flex;
  align-items: center;
  gap: 0.5rem;
  min-width: 0;
  font-size: 0.875rem;
  font-weight: bold;
  color: ${({ theme }) => theme.colors.darkGray};
  overflow-wrap: anywhere;
`;

const Counter = styled.span<{ $end?: boolean }>`
  flex-shrink: 0;
  margin-left: ${({ $end }) => ($end ? "auto" : "0")};
  font-size: 0.875rem;
  color: ${({ theme }) => theme.colors.lightGray};
`;

const Footer = styled.div`
  display: flex;
  justify-content: center;
  padding: 1.5rem;
`;

const StopButton = styled(Button)`
  b {
    font-size: 1rem;
  }
`;

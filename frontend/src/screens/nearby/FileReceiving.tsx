import { useEffect, useReducer, useRef, useState } from "react";
import styled, { keyframes } from "styled-components";

import folderIcon from "../../assets/icons/folder-icon.svg";
import type { FileProgress, PrepareUploadRequest } from "../../bridge";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { formatFileSize } from "../../lib/formatFileSize";
import { sanitizeText } from "../../lib/sanitizeText";
import { space } from "../../theme";
import { addReport, addStarted, type ByteProgress, figures, formatRate, formatTimeLeft, startBytes } from "./byteProgress";
import { Spinner } from "./parts";
import { useBridgeEvent } from "./useBridgeEvent";

// Long enough for the last file's line to be seen at its final count before
// the results replace it.
export const completionDelayMs = 1000;

interface FileReceivingProps {
  request: PrepareUploadRequest;
  progress: BatchProgress;
  // STOP TRANSFER was pressed and the batch is being ended.
  stopping?: boolean;
  onComplete: () => void;
  onStop: () => void;
}

// How often the backend reports a batch's bytes at the most.
const reportIntervalSeconds = 0.1;

// Progress of an accepted batch. When every announced file is stored or
// failed, the batch is finished a moment later.
export function FileReceiving({ request, progress, stopping = false, onComplete, onStop }: FileReceivingProps) {
  const finished = progress.received.length + progress.failed.length;
  const allAnswered = request.totalFiles > 0 && finished === request.totalFiles;
  useCompletion(allAnswered && !stopping, onComplete);

  const live = useLiveBytes(request, progress);
  const arriving = request.files.find((file) => file.id === live.fileId);
  const arrivingName = arriving ? sanitizeText(arriving.fileName) : "";
  const sizes = `${formatFileSize(live.bytes)}/${formatFileSize(request.totalSize)}`;
  // Every byte is in, or the file shown has all of its own, but the backend
  // has not yet said it is stored: a bar at its end and "0 s left" would
  // read as done while the file is still sealed and written to disk.
  // The backend reports at most once per interval, a body's end included:
  // a rest of the batch that one interval brings at the rate seen is in.
  const restInOneReport = live.rate !== null && request.totalSize - live.bytes <= live.rate * reportIntervalSeconds;
  const finishing =
    !allAnswered &&
    ((live.fileId !== null && live.whole) ||
      (request.totalSize > 0 && (live.bytes >= request.totalSize || restInOneReport)));
  let speed = "";
  if (finishing) speed = "Finishing\u2026";
  else if (!allAnswered && live.rate !== null && live.secondsLeft !== null) {
    speed = `${formatRate(live.rate)} \u00b7 ${formatTimeLeft(live.secondsLeft)}`;
  }

  return (
    <Column>
      <Header role="status">
        <Spinner $size={20} $ring={2} aria-hidden="true" />
        {stopping ? "Stopping\u2026" : "Receiving and encrypting files"}
      </Header>
      <Counters>
        <Title>
          <Icon src={folderIcon} size="2rem" />
          {sanitizeText(request.title)}
        </Title>
        <Counter>{storedText(progress, request.totalFiles)}</Counter>
        <Counter $end>{sizes}</Counter>
      </Counters>
      <Progress>
        <Bar
          role="progressbar"
          aria-label="Received"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={live.percent}
          aria-valuetext={`${live.percent}%, ${sizes}${finishing ? ", finishing" : ""}`}
        >
          <Fill style={{ width: `${live.percent}%` }} />
        </Bar>
        <Details>
          <Arriving title={arrivingName}>{arrivingName}</Arriving>
          <Speed>{speed}</Speed>
        </Details>
      </Progress>
      <Footer>
        <StopButton onClick={onStop} disabled={stopping}>
          {stopping ? (
            "Stopping\u2026"
          ) : (
            <>
              <b>{"\u2715"}</b> STOP TRANSFER
            </>
          )}
        </StopButton>
      </Footer>
    </Column>
  );
}

// Files that are stored, not those begun: a file on its way is not done.
export function storedText(progress: BatchProgress, totalFiles: number): string {
  const failed = progress.failed.length > 0 ? `, ${progress.failed.length} failed` : "";
  return `${progress.received.length} of ${totalFiles} stored${failed}`;
}

// The batch's bytes from the receiver's reports, refigured every second so
// that the rate and the time left follow a stall as well.
function useLiveBytes(request: PrepareUploadRequest, progress: BatchProgress) {
  const [state, setState] = useState<ByteProgress>(() => startBytes(request.sessionId));
  const [now, setNow] = useState(() => Date.now());
  // Files whose bodies were reported whole, and are now being stored.
  const [whole, setWhole] = useState<ReadonlySet<string>>(() => new Set());
  const done = new Set([...progress.received, ...progress.failed]);
  const current = (s: ByteProgress) => (s.sessionId === request.sessionId ? s : startBytes(request.sessionId));
  useBridgeEvent("file-progress", (report) => {
    if (report.sessionId !== request.sessionId) return;
    const at = Date.now();
    setState((s) => addReport(current(s), report, at, done));
    setNow(at);
    const announced = request.files.find((file) => file.id === report.fileId);
    if (announced && report.bytes >= announced.size) setWhole((ids) => new Set(ids).add(report.fileId));
  });
  useBridgeEvent("file-receiving", (event) => {
    if (event.sessionId === request.sessionId) setState((s) => addStarted(current(s), event.fileId, done));
  });
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const shown = current(state);
  const fileId = shown.fileId !== null && !done.has(shown.fileId) ? shown.fileId : null;
  return {
    ...figures(shown, progress.receivedBytes, request.totalSize, now),
    fileId,
    whole: fileId !== null && whole.has(fileId),
  };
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
  border-radius: ${({ theme }) => theme.borderRadius.large};
  animation: ${rise} 0.3s ease-out;
`;

const Header = styled.div`
  display: flex;
  align-items: center;
  justify-content: center;
  gap: ${space("ms")};
  padding: ${space("xl")};
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const Counters = styled.div`
  display: flex;
  align-items: center;
  gap: ${space("xl")};
  padding: ${space("lg")};
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
`;

const Title = styled.span`
  display: flex;
  align-items: center;
  gap: ${space("sm")};
  min-width: 0;
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  color: ${({ theme }) => theme.colors.textPrimary};
  overflow-wrap: anywhere;
`;

const Counter = styled.span<{ $end?: boolean }>`
  flex-shrink: 0;
  margin-left: ${({ $end }) => ($end ? "auto" : "0")};
  font-size: ${({ theme }) => theme.fontSizes.small};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const Progress = styled.div`
  display: flex;
  flex-direction: column;
  gap: ${space("ms")};
  padding: ${space("lg")};
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
`;

const Bar = styled.div`
  height: 8px;
  border-radius: ${({ theme }) => theme.borderRadius.small};
  overflow: hidden;
  background: ${({ theme }) => theme.colors.divider};
`;

const Fill = styled.div`
  height: 100%;
  background: ${({ theme }) => theme.colors.primary};
  transition: width 0.2s linear;
`;

const Details = styled.div`
  display: flex;
  gap: ${space("md")};
  min-height: 1.25rem;
  font-size: ${({ theme }) => theme.fontSizes.small};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

// A long name is cut with an ellipsis; its tooltip has it whole.
const Arriving = styled.span`
  flex: 1;
  min-width: 0;
  overflow: hidden;
  white-space: nowrap;
  text-overflow: ellipsis;
`;

const Speed = styled.span`
  flex-shrink: 0;
  font-variant-numeric: tabular-nums;
`;

const Footer = styled.div`
  display: flex;
  justify-content: center;
  padding: ${space("lg")};
`;

const StopButton = styled(Button)`
  b {
    font-size: ${({ theme }) => theme.fontSizes.medium};
  }
`;

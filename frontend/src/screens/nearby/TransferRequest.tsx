import { useState } from "react";
import styled from "styled-components";

import clockIcon from "../../assets/icons/clock-icon.svg";
import downloadIcon from "../../assets/icons/download-icon.svg";
import folderIcon from "../../assets/icons/folder-icon.svg";
import { AcceptTransfer, type PrepareUploadRequest, RejectTransfer } from "../../bridge";
import { Button } from "../../components/Button";
import { FileKindIcon } from "../../components/FileKindIcon";
import { Icon } from "../../components/Icon";
import { formatFileSize } from "../../lib/formatFileSize";
import { plural } from "../../lib/plural";
import { plainText } from "../../lib/plainText";
import { sanitizeText } from "../../lib/sanitizeText";
import { space } from "../../theme";
import { Card, CardHeader, Divider, Spinner } from "./parts";
import { useBridgeEvent } from "./useBridgeEvent";

interface TransferRequestProps {
  // The batch the peer announced, held by the page, which listens from the
  // start: in QR mode the announcement can overtake the automatic
  // confirmation, and a listener of this step's own could only start once
  // the step is on screen, missing one that came in between.
  heldRequest: PrepareUploadRequest | null;
  onAccepted: (sessionId: string) => void;
  onRejected: () => void;
  onReceiving: () => void;
}

// The announced batch for the user to accept or reject, or a spinner until
// the peer announces one.
export function TransferRequest({ heldRequest, onAccepted, onRejected, onReceiving }: TransferRequestProps) {
  const request = heldRequest;
  const [busy, setBusy] = useState(false);

  // The first upload proves the batch was accepted, whoever accepted it.
  useBridgeEvent("file-receiving", onReceiving);

  if (!request) return <WaitingForRequest />;
  const left = freeAfter(request);

  const decide = async (decision: "accept" | "reject") => {
    setBusy(true);
    try {
      if (decision === "accept") {
        await AcceptTransfer(request.sessionId);
        onAccepted(request.sessionId);
      } else {
        await RejectTransfer(request.sessionId);
        onRejected();
      }
    } catch (err) {
      console.error(decision === "accept" ? "Failed to accept transfer:" : "Failed to reject transfer:", err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <RequestCard>
      <Header>
        <Icon src={downloadIcon} size="1.25rem" />
        {`The sender is trying to send you ${plural(request.totalFiles, "file", "files")}. Would you like to accept ${request.totalFiles === 1 ? "it" : "them"}?`}
      </Header>
      <Summary>
        <Title>
          <Icon src={folderIcon} size="2rem" />
          <TitleText>{sanitizeText(request.title)}</TitleText>
        </Title>
        <Figure>{plural(request.totalFiles, "file", "files")}</Figure>
        <Figure>{formatFileSize(request.totalSize)}</Figure>
      </Summary>
      <Divider />
      <Details>
        <Sender>
          {"From "}
          <strong>{sanitizeText(request.sender ?? "") || "an unnamed device"}</strong>
        </Sender>
        <FileList aria-label="Files to receive" tabIndex={0}>
          {request.files.map((file) => (
            <li key={file.id}>
              <TypeIcon aria-hidden="true">
                <FileKindIcon name={file.fileName} mimeType={file.fileType} />
              </TypeIcon>
              <FileName title={sanitizeText(file.fileName)}>{sanitizeText(file.fileName)}</FileName>
              <FileSize>{formatFileSize(file.size)}</FileSize>
            </li>
          ))}
        </FileList>
        {left !== null && <Space $short={left < 0}>{spaceText(left)}</Space>}
      </Details>
      <Divider />
      <Buttons>
        <DecisionButton disabled={busy} onClick={() => void decide("reject")}>
          {"\u2715 REJECT"}
        </DecisionButton>
        <DecisionButton variant="primary" disabled={busy} onClick={() => void decide("accept")}>
          {busy ? "\u2713 ACCEPTING..." : "\u2713 ACCEPT"}
        </DecisionButton>
      </Buttons>
    </RequestCard>
  );
}

// What the vault's file system keeps free once the batch is in; null when
// the backend could not tell.
export function freeAfter(request: PrepareUploadRequest): number | null {
  if (typeof request.freeSpace !== "number") return null;
  return request.freeSpace - request.totalSize;
}

function spaceText(bytes: number): string {
  if (bytes < 0) return `${formatFileSize(-bytes)} more than the free space`;
  return `${formatFileSize(bytes)} free after these files`;
}

function WaitingForRequest() {
  return (
    <RequestCard>
      <Header>
        <Icon src={clockIcon} size="1.25rem" />
        Waiting for the sender to share files
      </Header>
      <SpinnerBlock>
        <Spinner $size={48} $ring={4} role="status" aria-label="Waiting" />
      </SpinnerBlock>
      <Divider />
      <Note>This screen will automatically update when you&apos;ve received a request to share files.</Note>
    </RequestCard>
  );
}

const RequestCard = styled(Card)`
  max-width: 600px;
  text-align: center;
`;

const Header = styled(CardHeader)`
  font-size: ${({ theme }) => theme.fontSizes.note};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const SpinnerBlock = styled.div`
  display: flex;
  justify-content: center;
  padding: ${space("xxl", 0)};
`;

const Note = styled.p`
  margin: 0;
  padding: ${space("lg")};
  font-size: ${({ theme }) => theme.fontSizes.note};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const Summary = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: ${space("md")};
  padding: ${space("lg")};
`;

const Title = styled.span`
  display: flex;
  align-items: center;
  gap: ${space("sm")};
  min-width: 0;
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textPrimary};
  text-align: left;
`;

// At most two lines; the whole title is in the tooltip.
const TitleText = styled.span.attrs(({ children }) => ({ title: plainText(children) }))`
  display: -webkit-box;
  overflow: hidden;
  -webkit-box-orient: vertical;
  -webkit-line-clamp: 2;
  line-clamp: 2;
  overflow-wrap: anywhere;
`;

const Figure = styled.span`
  flex-shrink: 0;
  font-size: ${({ theme }) => theme.fontSizes.small};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const Buttons = styled.div`
  display: flex;
  justify-content: center;
  gap: ${space("md")};
  padding: ${space("lg")};
`;

const DecisionButton = styled(Button)`
  min-width: 140px;
  text-transform: uppercase;
`;

const Details = styled.div`
  display: flex;
  flex-direction: column;
  gap: ${space("ms")};
  padding: ${space("lg")};
  font-size: ${({ theme }) => theme.fontSizes.small};
  color: ${({ theme }) => theme.colors.textSecondary};
  text-align: left;
`;

const Sender = styled.p`
  margin: 0;
  overflow-wrap: anywhere;

  strong {
    color: ${({ theme }) => theme.colors.textPrimary};
  }
`;

// A long batch scrolls inside the card; the answer buttons stay in view.
const FileList = styled.ul`
  max-height: 12rem;
  margin: 0;
  padding: 0;
  overflow-y: auto;
  list-style: none;
  border: 1px solid ${({ theme }) => theme.colors.frame};
  border-radius: ${({ theme }) => theme.borderRadius.small};

  li {
    display: flex;
    align-items: center;
    gap: ${space("sm")};
    padding: ${space("xs", "sm")};
  }

  li + li {
    border-top: 1px solid ${({ theme }) => theme.colors.divider};
  }
`;

const TypeIcon = styled.span`
  flex-shrink: 0;
`;

const FileName = styled.span`
  flex: 1;
  min-width: 0;
  overflow: hidden;
  white-space: nowrap;
  text-overflow: ellipsis;
  color: ${({ theme }) => theme.colors.textPrimary};
`;

const FileSize = styled.span`
  flex-shrink: 0;
  font-variant-numeric: tabular-nums;
`;

const Space = styled.p<{ $short: boolean }>`
  margin: 0;
  color: ${({ $short, theme }) => ($short ? theme.colors.error : theme.colors.textSecondary)};
`;

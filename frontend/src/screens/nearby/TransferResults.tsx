import styled from "styled-components";

import type { PrepareUploadRequest } from "../../bridge";
import { plural } from "../../lib/plural";
import { sanitizeText } from "../../lib/sanitizeText";
import { space } from "../../theme";
import { Card, CardHeader, Divider, WideButton } from "./parts";

// How the batch came to its end: every file answered, STOP TRANSFER, or the
// sender closing the connection while files were still to come.
export type BatchEnd = "finished" | "stopped" | "sender-closed";

interface TransferResultsProps {
  batch: PrepareUploadRequest | null;
  // The ids of the batch's files that were stored.
  received: readonly string[];
  end: BatchEnd;
  onViewFiles: () => void;
}

// The summary of the batch, and the way to its folder. Only a batch whose
// every file was stored is called a success; any other names what is missing.
export function TransferResults({ batch, received, end, onViewFiles }: TransferResultsProps) {
  const folder = sanitizeText(batch?.title ?? "") || "Folder";
  const total = batch?.totalFiles ?? 0;
  const stored = new Set(received);
  const notSaved = (batch?.files ?? []).filter((file) => !stored.has(file.id));
  const whole = end === "finished" && notSaved.length === 0;
  return (
    <ResultsCard>
      {whole ? (
        <DoneHeader>
          <Tick aria-hidden="true">{"\u2713"}</Tick>
          Transfer complete
        </DoneHeader>
      ) : (
        <ShortHeader>
          <span aria-hidden="true">{"\u26A0"}</span>
          {end === "finished" ? "Transfer incomplete" : "Transfer stopped"}
        </ShortHeader>
      )}
      <Body>
        {whole ? (
          <>
            <Heading>Success</Heading>
            <Line>{`You have successfully received ${stored.size} of ${plural(total, "file", "files")} from the sender.`}</Line>
          </>
        ) : (
          <>
            <Heading>{shortHeading(end, stored.size, total, notSaved.length)}</Heading>
            {notSaved.length > 0 && (
              <>
                <ListLabel id="not-saved">Not saved:</ListLabel>
                <NotSaved aria-labelledby="not-saved" tabIndex={0}>
                  {notSaved.map((file) => (
                    <li key={file.id}>{sanitizeText(file.fileName)}</li>
                  ))}
                </NotSaved>
              </>
            )}
          </>
        )}
        {stored.size > 0 && <Line>{`Received files are in the folder "${folder}"`}</Line>}
      </Body>
      <Divider />
      <Footer>
        <WideButton variant="primary" onClick={onViewFiles}>
          VIEW FILES
        </WideButton>
      </Footer>
    </ResultsCard>
  );
}

export function shortHeading(end: BatchEnd, stored: number, total: number, missing: number): string {
  const counts = `${stored} of ${plural(total, "file", "files")} received, ${missing} not saved`;
  if (end === "stopped") return `Stopped: ${counts}`;
  if (end === "sender-closed") return `The sender ended the transfer: ${counts}`;
  return counts.charAt(0).toUpperCase() + counts.slice(1);
}

const ResultsCard = styled(Card)`
  max-width: 600px;
  margin-bottom: ${space("xl")};
`;

const DoneHeader = styled(CardHeader)`
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  color: ${({ theme }) => theme.colors.success};
`;

const ShortHeader = styled(CardHeader)`
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  color: ${({ theme }) => theme.colors.error};
`;

const Tick = styled.span`
  display: flex;
  align-items: center;
  justify-content: center;
  width: 1.75rem;
  height: 1.75rem;
  border-radius: ${({ theme }) => theme.borderRadius.round};
  background: ${({ theme }) => theme.colors.success};
  color: ${({ theme }) => theme.colors.onSuccess};
  font-size: ${({ theme }) => theme.fontSizes.medium};
`;

const Body = styled.div`
  padding: ${space("lg", "xl")};
  text-align: center;
`;

const Heading = styled.p`
  margin: ${space(0, 0, "md")};
  font-size: ${({ theme }) => theme.fontSizes.lead};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textStrong};
`;

const Line = styled.p`
  margin: ${space(0, 0, "xl")};
  font-size: ${({ theme }) => theme.fontSizes.note};
  overflow-wrap: anywhere;
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const ListLabel = styled.p`
  margin: ${space(0, 0, "xs")};
  font-size: ${({ theme }) => theme.fontSizes.note};
  color: ${({ theme }) => theme.colors.textSecondary};
  text-align: left;
`;

// Many missing files scroll here rather than push VIEW FILES out of sight.
const NotSaved = styled.ul`
  max-height: 8rem;
  margin: ${space(0, 0, "xl")};
  padding: ${space("xs", "sm", "xs", "xl")};
  overflow-y: auto;
  border: 1px solid ${({ theme }) => theme.colors.frame};
  border-radius: ${({ theme }) => theme.borderRadius.small};
  font-size: ${({ theme }) => theme.fontSizes.note};
  color: ${({ theme }) => theme.colors.textPrimary};
  text-align: left;
  overflow-wrap: anywhere;
`;

const Footer = styled.div`
  display: flex;
  justify-content: center;
  padding: ${space("lg")};
`;

import styled from "styled-components";

import type { PrepareUploadRequest } from "../../bridge";
import { plural } from "../../lib/plural";
import { sanitizeText } from "../../lib/sanitizeText";
import { space } from "../../theme";
import { Card, CardHeader, Divider, WideButton } from "./parts";

interface TransferResultsProps {
  batch: PrepareUploadRequest | null;
  onViewFiles: () => void;
}

// The summary of the batch, and the way to its folder.
export function TransferResults({ batch, onViewFiles }: TransferResultsProps) {
  const folder = sanitizeText(batch?.title ?? "") || "Folder";
  return (
    <ResultsCard>
      <DoneHeader>
        <Tick aria-hidden="true">{"\u2713"}</Tick>
        Transfer complete
      </DoneHeader>
      <Body>
        <Heading>Success</Heading>
        <Line>{`You have successfully received ${batch?.transferredFiles ?? 0} of ${plural(batch?.totalFiles ?? 0, "file", "files")} from the sender.`}</Line>
        <Line>{`Received files are in the folder "${folder}"`}</Line>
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

const ResultsCard = styled(Card)`
  max-width: 600px;
  margin-bottom: ${space("xl")};
`;

const DoneHeader = styled(CardHeader)`
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  color: ${({ theme }) => theme.colors.success};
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

const Footer = styled.div`
  display: flex;
  justify-content: center;
  padding: ${space("lg")};
`;

import styled from "styled-components";

import type { PrepareUploadRequest } from "../../bridge";
import { plural } from "../../lib/plural";
import { sanitizeText } from "../../lib/sanitizeText";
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
      <CardHeader>
        <Tick aria-hidden="true">{"\u2713"}</Tick>
      </CardHeader>
      <Body>
        <Heading>Success</Heading>
        <Line>{`You have successfully received ${batch?.transferredFiles ?? 0} of ${plural(batch?.totalFiles ?? 0, "file", "files")} from the sender.`}</Line>
        <Line>{`Received files are in the folder "${folder}"`}</Line>
      </Body>
      <Divider />
      <Footer>
        <WideButton type="button" onClick={onViewFiles}>
          VIEW FILES
        </WideButton>
      </Footer>
    </ResultsCard>
  );
}

const ResultsCard = styled(Card)`
  max-width: 600px;
  margin-bottom: 2rem;
`;

const Tick = styled.span`
  font-size: 1rem;
  color: #5f6368;
`;

const Body = styled.div`
  padding: 1.5rem 2rem;
  text-align: center;
`;

const Heading = styled.p`
  margin: 0 0 1rem;
  font-size: 1.2rem;
  font-weight: 600;
  color: #212529;
`;

const Line = styled.p`
  margin: 0 0 2rem;
  font-size: 0.9rem;
  color: #6c757d;
`;

const Footer = styled.div`
  display: flex;
  justify-content: center;
  padding: 1.5rem;
`;

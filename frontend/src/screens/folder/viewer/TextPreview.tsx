import { useEffect, useState } from "react";
import styled from "styled-components";

import { fetchContent } from "./fetchContent";
import { Failure, Note } from "./PreviewParts";
import * as texts from "./texts";

export const textLimit = 1024 * 1024;

// The first MiB of a text file as one text node: whatever it holds, markup
// included, is only characters on the screen.
export function TextPreview({ url }: { url: string }) {
  const [shown, setShown] = useState<{ text: string; cut: boolean } | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const abort = new AbortController();
    fetchContent(url, textLimit, abort.signal)
      .then(({ bytes, cut }) => {
        // Streaming leaves out a character the limit cut in half.
        const text = new TextDecoder("utf-8").decode(bytes, { stream: cut });
        setShown({ text, cut });
      })
      .catch(() => !abort.signal.aborted && setFailed(true));
    return () => abort.abort();
  }, [url]);

  if (failed) return <Failure />;
  if (shown === null) return <Note>{texts.loading}</Note>;
  return (
    <Sheet>
      {shown.cut && <CutNote>{texts.textCut}</CutNote>}
      <Text>{shown.text}</Text>
    </Sheet>
  );
}

const Sheet = styled.div`
  align-self: stretch;
  width: 100%;
  max-width: 60rem;
  margin: 0 auto;
`;

const CutNote = styled.p`
  margin: 0 0 ${({ theme }) => theme.spacing.sm};
  color: ${({ theme }) => theme.viewer.muted};
`;

const Text = styled.pre`
  margin: 0;
  padding: ${({ theme }) => theme.spacing.md};
  background: ${({ theme }) => theme.viewer.page};
  color: ${({ theme }) => theme.viewer.pageText};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  font-size: ${({ theme }) => theme.fontSizes.small};
  white-space: pre-wrap;
  overflow-wrap: anywhere;
`;

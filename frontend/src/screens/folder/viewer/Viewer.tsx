import { useEffect, useRef } from "react";
import styled from "styled-components";

import type { FileInfo } from "../../../bridge";
import { formatDate } from "../../../lib/formatDate";
import { formatFileSize } from "../../../lib/formatFileSize";
import { useFocusTrap } from "../../../components/useFocusTrap";
import { sanitizeText } from "../../../lib/sanitizeText";
import { space } from "../../../theme";
import { ImagePreview, SvgPreview } from "./ImagePreview";
import { MediaPreview } from "./MediaPreview";
import { PdfPreview } from "./PdfPreview";
import { Note } from "./PreviewParts";
import { contentUrl, mediaUrl, previewKindOf } from "./previewKind";
import { TextPreview } from "./TextPreview";
import * as texts from "./texts";

interface ViewerProps {
  files: FileInfo[];
  index: number;
  onMove: (index: number) => void;
  onClose: () => void;
  onExport: (file: FileInfo) => void;
  onDelete: (file: FileInfo) => void;
  // A question or a progress dialog of the screen is above the viewer: the
  // keys are theirs.
  paused: boolean;
}

// One file of the folder over the whole window, read from the vault into
// memory and never written anywhere. Content is shown only by elements that
// run nothing: <img>, <video>/<audio>, canvases drawn by the PDF renderer,
// and text nodes.
export function Viewer({ files, index, onMove, onClose, onExport, onDelete, paused }: ViewerProps) {
  const frame = useRef<HTMLDivElement>(null);
  const file = files[index];
  const count = files.length;

  // The keyboard stays in the viewer: the list behind it is covered. A
  // question of the screen above it is a trap of its own.
  useFocusTrap(frame, true);
  // The frame itself rather than its first button holds the focus at first,
  // so that the arrow keys step through the files straight away.
  useEffect(() => {
    frame.current?.focus();
  }, []);

  // Taken before the list's own Escape, which would empty its selection.
  const keys = useRef({ paused, index, count, onMove, onClose });
  keys.current = { paused, index, count, onMove, onClose };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const now = keys.current;
      if (now.paused || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key === "Escape") {
        event.preventDefault();
        now.onClose();
        return;
      }
      // A player's controls and the zoom buttons keep the arrows for themselves.
      const target = event.target as Element | null;
      if (target instanceof HTMLMediaElement || target instanceof HTMLInputElement) return;
      if (event.key === "ArrowLeft" && now.index > 0) {
        event.preventDefault();
        now.onMove(now.index - 1);
      } else if (event.key === "ArrowRight" && now.index < now.count - 1) {
        event.preventDefault();
        now.onMove(now.index + 1);
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);

  if (!file) return null;
  const name = sanitizeText(file.name) || "File";
  return (
    <Frame ref={frame} tabIndex={-1} role="dialog" aria-modal="true" aria-labelledby="viewer-name">
      <Bar>
        <Details>
          <FileName id="viewer-name">{name}</FileName>
          <Facts>
            {formatFileSize(file.size)} · {formatDate(file.timestamp)} · {texts.position(index, count)}
          </Facts>
        </Details>
        <Buttons>
          <BarButton type="button" aria-label="Previous file" disabled={index === 0} onClick={() => onMove(index - 1)}>
            ‹
          </BarButton>
          <BarButton
            type="button"
            aria-label="Next file"
            disabled={index === count - 1}
            onClick={() => onMove(index + 1)}
          >
            ›
          </BarButton>
          <BarButton type="button" onClick={() => onExport(file)}>
            EXPORT
          </BarButton>
          <BarButton type="button" onClick={() => onDelete(file)}>
            DELETE
          </BarButton>
          <BarButton type="button" aria-label="Close" onClick={onClose}>
            ×
          </BarButton>
        </Buttons>
      </Bar>
      <Stage>
        <Content key={file.id} file={file} name={name} />
      </Stage>
    </Frame>
  );
}

function Content({ file, name }: { file: FileInfo; name: string }) {
  const url = contentUrl(file.id);
  switch (previewKindOf(file)) {
    case "image":
      return <ImagePreview url={url} name={name} />;
    case "svg":
      return <SvgPreview url={url} name={name} />;
    case "text":
      return <TextPreview url={url} />;
    case "pdf":
      return <PdfPreview url={url} />;
    case "video":
      return <MediaPreview url={mediaUrl(file.id)} kind="video" name={name} />;
    case "audio":
      return <MediaPreview url={mediaUrl(file.id)} kind="audio" name={name} />;
    default:
      return <Note>{texts.noPreview}</Note>;
  }
}

const Frame = styled.div`
  position: fixed;
  inset: 0;
  z-index: 900;
  display: flex;
  flex-direction: column;
  background: ${({ theme }) => theme.viewer.backdrop};
  color: ${({ theme }) => theme.viewer.text};
  outline: none;
`;

const Bar = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  gap: ${({ theme }) => theme.spacing.md};
  padding: ${({ theme }) => theme.spacing.sm} ${({ theme }) => theme.spacing.md};
  background: ${({ theme }) => theme.viewer.bar};
`;

const Details = styled.div`
  min-width: 0;
`;

const FileName = styled.h2`
  margin: 0;
  color: ${({ theme }) => theme.viewer.text};
  overflow: hidden;
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  text-overflow: ellipsis;
  white-space: nowrap;
`;

const Facts = styled.p`
  margin: ${space("xxs", 0, 0)};
  color: ${({ theme }) => theme.viewer.muted};
  font-size: ${({ theme }) => theme.fontSizes.caption};
`;

const Buttons = styled.div`
  display: flex;
  flex-shrink: 0;
  gap: ${({ theme }) => theme.spacing.sm};
`;

const BarButton = styled.button`
  min-width: 2.5rem;
  padding: ${space("sm", "ms")};
  border: none;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme }) => theme.viewer.button};
  color: ${({ theme }) => theme.viewer.text};
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  cursor: pointer;

  &:hover:not(:disabled) {
    background: ${({ theme }) => theme.viewer.buttonHover};
  }

  &:disabled {
    opacity: 0.4;
    cursor: default;
  }
`;

const Stage = styled.div`
  display: flex;
  flex: 1;
  min-height: 0;
  padding: ${({ theme }) => theme.spacing.md};
  overflow: auto;
`;

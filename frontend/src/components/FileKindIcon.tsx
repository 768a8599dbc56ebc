import styled from "styled-components";

import archiveIcon from "../assets/icons/file-archive-icon.svg";
import audioIcon from "../assets/icons/file-audio-icon.svg";
import chartIcon from "../assets/icons/file-chart-icon.svg";
import codeIcon from "../assets/icons/file-code-icon.svg";
import documentIcon from "../assets/icons/file-document-icon.svg";
import fileIcon from "../assets/icons/file-icon.svg";
import imageIcon from "../assets/icons/file-image-icon.svg";
import textIcon from "../assets/icons/file-text-icon.svg";
import videoIcon from "../assets/icons/file-video-icon.svg";
import { type FileKind, fileKindOf } from "../lib/fileKind";
import { Icon } from "./Icon";

const pictures: Record<FileKind, string> = {
  image: imageIcon,
  video: videoIcon,
  audio: audioIcon,
  text: textIcon,
  document: documentIcon,
  chart: chartIcon,
  code: codeIcon,
  archive: archiveIcon,
  file: fileIcon,
};

// The sheet of paper that says what sort of file a name is. The kind is also
// on the element, for the checks that look at what is shown.
export function FileKindIcon({ name, mimeType, size }: { name: string; mimeType: string; size?: string }) {
  const kind = fileKindOf(name, mimeType);
  return (
    <Kind data-file-kind={kind}>
      <Icon src={pictures[kind]} size={size} />
    </Kind>
  );
}

const Kind = styled.span`
  display: contents;
`;

import styled from "styled-components";

import type { FileInfo } from "../../bridge";
import type { MenuItem } from "../../components/ContextMenu";
import { FileKindIcon } from "../../components/FileKindIcon";
import { formatDate } from "../../lib/formatDate";
import { formatFileSize } from "../../lib/formatFileSize";
import { sanitizeText } from "../../lib/sanitizeText";
import type { Selection } from "../vault/useSelection";
import { Name, NameCell, NameRow, SmallCell, VaultTable } from "../vault/VaultTable";
import { previewKindOf } from "./viewer/previewKind";
import { Thumbnail } from "./viewer/Thumbnail";

export function FileTable({
  files,
  selection,
  onOpen,
  menu,
}: {
  files: FileInfo[];
  selection: Selection;
  onOpen: (file: FileInfo) => void;
  menu: (file: FileInfo) => MenuItem[];
}) {
  return (
    <VaultTable
      items={files}
      columns={["Name", "File size", "Date received"]}
      selection={selection}
      onOpen={onOpen}
      menu={menu}
      label={(file) => `Select ${sanitizeText(file.name)}`}
      cells={(file) => (
        <>
          <NameCell>
            <NameRow>
              <FileIcon aria-hidden="true">
                {previewKindOf(file) === "image" ? (
                  <Thumbnail fileId={file.id} fallback={<FileKindIcon name={file.name} mimeType={file.mimeType} />} />
                ) : (
                  <FileKindIcon name={file.name} mimeType={file.mimeType} />
                )}
              </FileIcon>
              <Name>{sanitizeText(file.name)}</Name>
            </NameRow>
          </NameCell>
          <SmallCell>{formatFileSize(file.size)}</SmallCell>
          <SmallCell>{formatDate(file.timestamp)}</SmallCell>
        </>
      )}
    />
  );
}

const FileIcon = styled.span`
  display: inline-flex;
  flex-shrink: 0;
  align-items: center;
  justify-content: center;
  width: 24px;
  height: 24px;
`;

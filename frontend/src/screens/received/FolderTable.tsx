import folderIcon from "../../assets/icons/folder-icon.svg";
import type { FolderInfo } from "../../bridge";
import type { MenuItem } from "../../components/ContextMenu";
import { Icon } from "../../components/Icon";
import { formatDate } from "../../lib/formatDate";
import { plural } from "../../lib/plural";
import { sanitizeText } from "../../lib/sanitizeText";
import type { Selection } from "../vault/useSelection";
import { Name, NameCell, NameRow, SmallCell, VaultTable } from "../vault/VaultTable";

interface FolderTableProps {
  folders: FolderInfo[];
  selection: Selection;
  onOpen: (folder: FolderInfo) => void;
  menu: (folder: FolderInfo) => MenuItem[];
}

export function FolderTable({ folders, selection, onOpen, menu }: FolderTableProps) {
  return (
    <VaultTable
      items={folders}
      columns={["Name", "Files", "Date received"]}
      selection={selection}
      label={(folder) => `Select ${sanitizeText(folder.name)}`}
      onOpen={onOpen}
      menu={menu}
      cells={(folder) => (
        <>
          <NameCell>
            <NameRow>
              <Icon src={folderIcon} size="20px" />
              <Name>{sanitizeText(folder.name)}</Name>
            </NameRow>
          </NameCell>
          <SmallCell>{plural(folder.fileCount, "file", "files")}</SmallCell>
          <SmallCell>{formatDate(folder.timestamp)}</SmallCell>
        </>
      )}
    />
  );
}

import { useCallback, useEffect, useState } from "react";

import { type FileInfo, GetFilesInFolder } from "../../bridge";
import { fetchFailed, noFolderId } from "./texts";

export interface Folder {
  id: number;
  name: string;
}

// The files of one folder, read once when the screen appears. The screen is
// made anew for every folder id, so an answer never lands in another
// folder's screen.
export function useFolderFiles(folderId: number | null) {
  const [files, setFiles] = useState<FileInfo[]>([]);
  const [folder, setFolder] = useState<Folder | null>(null);
  const [loading, setLoading] = useState(folderId !== null);
  const [error, setError] = useState<string | null>(folderId === null ? noFolderId : null);

  useEffect(() => {
    if (folderId === null) return;
    let current = true;
    GetFilesInFolder(folderId)
      .then((answer) => {
        if (!current) return;
        setFiles(answer.files ?? []);
        setFolder({ id: folderId, name: answer.folderName });
      })
      .catch((err: unknown) => {
        console.error("Failed to fetch files:", err);
        if (current) setError(fetchFailed);
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [folderId]);

  const removeFiles = useCallback((ids: number[]) => {
    const gone = new Set(ids);
    setFiles((list) => list.filter((file) => !gone.has(file.id)));
  }, []);

  return { files, folder, loading, error, removeFiles };
}

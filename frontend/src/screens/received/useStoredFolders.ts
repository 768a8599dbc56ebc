import { useCallback, useEffect, useState } from "react";

import { type FolderInfo, GetStoredFolders } from "../../bridge";

// The folder list, read once when the screen appears. Afterwards it changes
// only by the screen's own deletions.
export function useStoredFolders() {
  const [folders, setFolders] = useState<FolderInfo[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    GetStoredFolders()
      .then((answer) => current && setFolders(answer ?? []))
      .catch((err: unknown) => console.error("Failed to fetch folders:", err))
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, []);

  const removeFolders = useCallback((ids: number[]) => {
    const gone = new Set(ids);
    setFolders((list) => list.filter((folder) => !gone.has(folder.id)));
  }, []);

  return { folders, loading, removeFolders };
}

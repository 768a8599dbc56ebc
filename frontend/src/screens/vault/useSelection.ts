import { useCallback, useEffect, useMemo, useState } from "react";

export type SelectAllState = "none" | "some" | "all";

export interface Selection {
  // In the order the user picked them; after select-all, in list order. The
  // backend receives them in this order.
  ids: number[];
  has(id: number): boolean;
  clickRow(id: number): void;
  toggle(id: number): void;
  setAll(selected: boolean): void;
  clear(): void;
  allState: SelectAllState;
}

// The selection rules shared by the folder and the file list. `listIds` are
// the ids of the rows shown, in their order.
export function useSelection(listIds: number[]): Selection {
  const [ids, setIds] = useState<number[]>([]);

  // A click on a row picks that row alone, or drops it when it was the only one.
  const clickRow = useCallback(
    (id: number) => setIds((current) => (current.length === 1 && current[0] === id ? [] : [id])),
    [],
  );
  const toggle = useCallback(
    (id: number) => setIds((current) => (current.includes(id) ? current.filter((x) => x !== id) : [...current, id])),
    [],
  );
  const setAll = useCallback((selected: boolean) => setIds(selected ? [...listIds] : []), [listIds]);
  const clear = useCallback(() => setIds([]), []);

  return useMemo(() => {
    const chosen = new Set(ids);
    const shown = listIds.filter((id) => chosen.has(id)).length;
    const allState: SelectAllState =
      listIds.length > 0 && shown === listIds.length ? "all" : shown > 0 ? "some" : "none";
    return { ids, has: (id: number) => chosen.has(id), clickRow, toggle, setAll, clear, allState };
  }, [ids, listIds, clickRow, toggle, setAll, clear]);
}

// Escape anywhere in the window empties the selection, unless a dialog is
// open or took the key: there Escape answers the dialog, and the selection
// it asked about stays. (The dialog closes before the key reaches the
// window, so its being open is not enough to tell.)
export function useEscapeClears(clear: () => void, enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) clear();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [clear, enabled]);
}

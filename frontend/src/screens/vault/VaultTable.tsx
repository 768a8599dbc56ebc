import { type KeyboardEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import styled, { css } from "styled-components";

import { ContextMenu, type MenuItem } from "../../components/ContextMenu";
import { plainText } from "../../lib/plainText";

import { space } from "../../theme";
import type { Selection } from "./useSelection";

interface VaultTableProps<T extends { id: number }> {
  items: T[];
  // The headers after the select-all column.
  columns: string[];
  selection: Selection;
  // What the row's checkbox is called for assistive technology.
  label: (item: T) => string;
  // The cells after the checkbox.
  cells: (item: T) => ReactNode;
  // A double click, or Enter on the focused row.
  onOpen?: (item: T) => void;
  // The actions of the context menu, for the selection once the row the
  // menu was opened on is part of it.
  menu?: (item: T) => MenuItem[];
}

// A list of folders or files whose rows are picked by click, by checkbox or
// all at once.
//
// From the keyboard the list is one stop of the Tab order: the rows share a
// single tab stop that Up, Down, Home and End move, Space picks or drops the
// focused row beside the others, and Enter opens it. A list of thousands of
// rows would otherwise take thousands of Tabs to cross. A right click, the
// menu key or Shift+F10 on a row opens its context menu.
//
// The list scrolls inside its own frame, under headers that stay.
export function VaultTable<T extends { id: number }>({
  items,
  columns,
  selection,
  label,
  cells,
  onOpen,
  menu,
}: VaultTableProps<T>) {
  const body = useRef<HTMLTableSectionElement>(null);
  const [current, setCurrent] = useState(0);
  // Rows go away when they are deleted; the stop stays on the list.
  const stop = Math.min(current, Math.max(items.length - 1, 0));

  const focusRow = (index: number) => {
    setCurrent(index);
    body.current?.querySelector<HTMLElement>(`tr[data-index="${index}"]`)?.focus();
  };

  // The row the menu is open on, by id, and where it shows.
  const [menuAt, setMenuAt] = useState<{ id: number; x: number; y: number } | null>(null);
  const menuItem = menuAt === null ? undefined : items.find((item) => item.id === menuAt.id);
  const openMenu = (item: T, x: number, y: number) => {
    if (!menu) return;
    // A row outside the selection becomes the selection, as a click would
    // make it; a row inside keeps the others, so the menu acts on them all.
    if (!selection.has(item.id)) selection.clickRow(item.id);
    setMenuAt({ id: item.id, x, y });
  };
  const closeMenu = useCallback(() => {
    setMenuAt((open) => {
      if (open !== null) body.current?.querySelector<HTMLElement>(`tr[data-id="${open.id}"]`)?.focus();
      return null;
    });
  }, []);

  const onRowKey = (event: KeyboardEvent<HTMLTableRowElement>, index: number, item: T) => {
    // Keys meant for the checkbox inside, and chords the page does not use.
    if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const box = event.currentTarget.getBoundingClientRect();
      openMenu(item, box.left + box.width / 3, box.bottom);
      return;
    }
    const last = items.length - 1;
    const moves: Record<string, number> = {
      ArrowDown: Math.min(index + 1, last),
      ArrowUp: Math.max(index - 1, 0),
      Home: 0,
      End: last,
    };
    if (event.key in moves) {
      event.preventDefault();
      focusRow(moves[event.key]!);
    } else if (event.key === " ") {
      event.preventDefault();
      selection.toggle(item.id);
    } else if (event.key === "Enter" && onOpen) {
      event.preventDefault();
      onOpen(item);
    }
  };

  return (
    <Frame>
      <Table>
        <thead>
          <tr>
            <SelectHeader>
              <SelectAll
                state={selection.allState}
                disabled={items.length === 0}
                onChange={(checked) => selection.setAll(checked)}
              />
            </SelectHeader>
            {columns.map((column, index) => (
              <Th key={column} scope="col" $fixed={index > 0}>
                {column}
              </Th>
            ))}
          </tr>
        </thead>
        <tbody ref={body}>
          {items.map((item, index) => {
            const selected = selection.has(item.id);
            return (
              <Row
                key={item.id}
                data-index={index}
                data-id={item.id}
                tabIndex={index === stop ? 0 : -1}
                data-focus-home={index === stop || undefined}
                $selected={selected}
                aria-selected={selected}
                onFocus={(event) => event.target === event.currentTarget && setCurrent(index)}
                onKeyDown={(event) => onRowKey(event, index, item)}
                onClick={() => {
                  setCurrent(index);
                  selection.clickRow(item.id);
                }}
                onDoubleClick={onOpen && (() => onOpen(item))}
                onContextMenu={(event) => {
                  if (!menu) return;
                  event.preventDefault();
                  setCurrent(index);
                  openMenu(item, event.clientX, event.clientY);
                }}
              >
                <SelectCell>
                  {/* Its own click must not count as a click on the row. It
                      is no stop of its own: Space on the row does its work. */}
                  <Checkbox
                    type="checkbox"
                    tabIndex={-1}
                    aria-label={label(item)}
                    checked={selected}
                    onChange={() => selection.toggle(item.id)}
                    onClick={(event) => event.stopPropagation()}
                    onDoubleClick={(event) => event.stopPropagation()}
                  />
                </SelectCell>
                {cells(item)}
              </Row>
            );
          })}
        </tbody>
      </Table>
      {menu && menuAt !== null && menuItem !== undefined && (
        <ContextMenu at={menuAt} label="Actions" items={menu(menuItem)} onClose={closeMenu} />
      )}
    </Frame>
  );
}

function SelectAll({
  state,
  disabled,
  onChange,
}: {
  state: Selection["allState"];
  disabled: boolean;
  onChange: (checked: boolean) => void;
}) {
  const box = useRef<HTMLInputElement>(null);
  // The mixed look exists only as a property, not as an attribute.
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === "some";
  }, [state]);
  return (
    <Checkbox
      ref={box}
      type="checkbox"
      aria-label="Select all"
      checked={state === "all"}
      disabled={disabled}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}

// The right-hand columns keep a fixed width, so a long name never squeezes
// them; one line each, cut short only if a figure is absurdly long.
const fixedColumnWidth = "9rem";

const oneLine = css`
  overflow: hidden;
  white-space: nowrap;
  text-overflow: ellipsis;
`;

// A cell of the two right-hand columns.
export const SmallCell = styled.td`
  ${oneLine}
  padding: ${space("md", "ms")};
  color: ${({ theme }) => theme.colors.textSecondary};
  vertical-align: middle;
  font-size: ${({ theme }) => theme.fontSizes.small};
`;

// The name cell: a picture beside the sanitised name.
export const NameCell = styled.td`
  padding: ${space("md", "ms")};
  vertical-align: middle;
`;

export const NameRow = styled.span`
  display: flex;
  align-items: center;
  gap: ${space("ms")};
  min-width: 0;
`;

// One line, cut with an ellipsis; the whole name is in the tooltip.
export const Name = styled.span.attrs(({ children }) => ({ title: plainText(children) }))`
  ${oneLine}
  min-width: 0;
  font-weight: ${({ theme }) => theme.fontWeights.medium};
  color: ${({ theme }) => theme.colors.textPrimary};
`;

// The list's own scroller, taking the height the screen leaves it.
const Frame = styled.div`
  flex: 1 1 auto;
  min-height: 0;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  overflow: auto;
`;

const Table = styled.table`
  width: 100%;
  table-layout: fixed;
  border-collapse: collapse;
`;

// Headers stay at the top of the frame while the rows scroll under them.
const stickyHeader = css`
  position: sticky;
  top: 0;
  z-index: 1;
  background: ${({ theme }) => theme.colors.background};
  box-shadow: inset 0 -1px 0 ${({ theme }) => theme.colors.divider};
`;

const Th = styled.th<{ $fixed?: boolean }>`
  ${oneLine}
  ${stickyHeader}
  width: ${({ $fixed }) => ($fixed ? fixedColumnWidth : "auto")};
  padding: ${space("md", "ms")};
  text-align: left;
  color: ${({ theme }) => theme.colors.textPrimary};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  font-size: ${({ theme }) => theme.fontSizes.small};
`;

// The header's checkbox and the rows' share one column and one inset, so
// they line up.
const selectColumn = css`
  width: 3rem;
  padding: ${space("md", "ms", "md", "md")};
  text-align: left;
  vertical-align: middle;
  line-height: 0;
`;

const SelectHeader = styled.th`
  ${selectColumn}
  ${stickyHeader}
`;

const SelectCell = styled.td`
  ${selectColumn}
`;

const Row = styled.tr<{ $selected: boolean }>`
  cursor: pointer;
  background: ${({ theme, $selected }) => ($selected ? theme.colors.rowSelected : "transparent")};

  &:hover {
    background: ${({ theme, $selected }) => ($selected ? theme.colors.rowSelectedHover : theme.colors.surfaceHover)};
  }
  /* Inside the row: the table's frame would clip a ring drawn outside it. */
  &:focus-visible {
    outline-offset: -2px;
  }
`;

const Checkbox = styled.input`
  width: 16px;
  height: 16px;
  margin: 0;
  accent-color: ${({ theme }) => theme.colors.primary};
  cursor: pointer;
`;

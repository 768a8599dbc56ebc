import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import styled, { css } from "styled-components";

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
}

// A list of folders or files whose rows are picked by click, by checkbox or
// all at once.
//
// From the keyboard the list is one stop of the Tab order: the rows share a
// single tab stop that Up, Down, Home and End move, Space picks or drops the
// focused row beside the others, and Enter opens it. A list of thousands of
// rows would otherwise take thousands of Tabs to cross.
export function VaultTable<T extends { id: number }>({
  items,
  columns,
  selection,
  label,
  cells,
  onOpen,
}: VaultTableProps<T>) {
  const body = useRef<HTMLTableSectionElement>(null);
  const [current, setCurrent] = useState(0);
  // Rows go away when they are deleted; the stop stays on the list.
  const stop = Math.min(current, Math.max(items.length - 1, 0));

  const focusRow = (index: number) => {
    setCurrent(index);
    body.current?.querySelector<HTMLElement>(`tr[data-index="${index}"]`)?.focus();
  };

  const onRowKey = (event: KeyboardEvent<HTMLTableRowElement>, index: number, item: T) => {
    // Keys meant for the checkbox inside, and chords the page does not use.
    if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return;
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

const Frame = styled.div`
  border-radius: ${({ theme }) => theme.borderRadius.default};
  overflow: hidden;
`;

const Table = styled.table`
  width: 100%;
  table-layout: fixed;
  border-collapse: collapse;
`;

const Th = styled.th<{ $fixed?: boolean }>`
  ${oneLine}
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

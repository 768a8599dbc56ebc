import { type ReactNode, useEffect, useRef } from "react";
import styled, { css } from "styled-components";

import { plainText } from "../../lib/plainText";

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
  onOpen?: (item: T) => void;
}

// A list of folders or files whose rows are picked by click, by checkbox or
// all at once.
export function VaultTable<T extends { id: number }>({
  items,
  columns,
  selection,
  label,
  cells,
  onOpen,
}: VaultTableProps<T>) {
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
              <Th key={column} $fixed={index > 0}>
                {column}
              </Th>
            ))}
          </tr>
        </thead>
        <tbody>
          {items.map((item) => {
            const selected = selection.has(item.id);
            return (
              <Row
                key={item.id}
                $selected={selected}
                aria-selected={selected}
                onClick={() => selection.clickRow(item.id)}
                onDoubleClick={onOpen && (() => onOpen(item))}
                // Rows that open are reached with Tab and opened with Enter.
                tabIndex={onOpen ? 0 : undefined}
                onKeyDown={
                  onOpen &&
                  ((event) => {
                    if (event.key === "Enter" && event.target === event.currentTarget) {
                      event.preventDefault();
                      onOpen(item);
                    }
                  })
                }
              >
                <SelectCell>
                  {/* Its own click must not count as a click on the row. */}
                  <Checkbox
                    type="checkbox"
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
  padding: 1rem 0.75rem;
  color: ${({ theme }) => theme.colors.lightGray};
  vertical-align: middle;
  font-size: 0.875rem;
`;

// The name cell: a picture beside the sanitised name.
export const NameCell = styled.td`
  padding: 1rem 0.75rem;
  vertical-align: middle;
`;

export const NameRow = styled.span`
  display: flex;
  align-items: center;
  gap: 0.75rem;
  min-width: 0;
`;

// One line, cut with an ellipsis; the whole name is in the tooltip.
export const Name = styled.span.attrs(({ children }) => ({ title: plainText(children) }))`
  ${oneLine}
  min-width: 0;
  font-weight: 500;
  color: ${({ theme }) => theme.colors.darkGray};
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
  padding: 1rem 0.75rem;
  text-align: left;
  color: ${({ theme }) => theme.colors.darkGray};
  font-weight: 600;
  font-size: 0.875rem;
`;

// The header's checkbox and the rows' share one column and one inset, so
// they line up.
const selectColumn = css`
  width: 3rem;
  padding: 1rem 0.75rem 1rem 1rem;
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
`;

const Checkbox = styled.input`
  width: 16px;
  height: 16px;
  margin: 0;
  accent-color: ${({ theme }) => theme.colors.primary};
  cursor: pointer;
`;

import { type KeyboardEvent, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import styled from "styled-components";

import { space } from "../theme";

export interface MenuItem {
  label: string;
  onSelect: () => void;
  destructive?: boolean;
}

// A menu of actions at a point of the window: where the pointer was
// right-clicked, or beside the row the menu key was pressed on.
//
// It takes the focus on its first item; Up, Down, Home and End move between
// items, Enter or Space picks one. Escape, Tab, a click outside it, or the
// window losing the focus close it, and `onClose` gets the focus back to
// where it was.
export function ContextMenu({
  at,
  label,
  items,
  onClose,
}: {
  at: { x: number; y: number };
  label: string;
  items: MenuItem[];
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(at);

  // Inside the window, whichever corner the point is near.
  useLayoutEffect(() => {
    const box = menu.current?.getBoundingClientRect();
    if (!box) return;
    setPlace({
      x: Math.max(0, Math.min(at.x, window.innerWidth - box.width)),
      y: Math.max(0, Math.min(at.y, window.innerHeight - box.height)),
    });
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [at.x, at.y]);

  useEffect(() => {
    const outside = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("blur", onClose);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("blur", onClose);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const entries = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = entries.indexOf(document.activeElement as HTMLElement);
    const last = entries.length - 1;
    const moves: Record<string, number> = {
      ArrowDown: at === last ? 0 : at + 1,
      ArrowUp: at <= 0 ? last : at - 1,
      Home: 0,
      End: last,
    };
    if (event.key in moves) {
      entries[moves[event.key]!]?.focus();
    } else if (event.key === "Escape" || event.key === "Tab") {
      onClose();
    } else {
      return;
    }
    // Escape here answers the menu: the list under it keeps its selection.
    event.preventDefault();
    event.stopPropagation();
  };

  return createPortal(
    <Menu
      ref={menu}
      role="menu"
      aria-label={label}
      style={{ left: place.x, top: place.y }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items.map((item) => (
        <Entry
          key={item.label}
          type="button"
          role="menuitem"
          tabIndex={-1}
          $destructive={item.destructive === true}
          onClick={() => {
            onClose();
            item.onSelect();
          }}
        >
          {item.label}
        </Entry>
      ))}
    </Menu>,
    document.body,
  );
}

const Menu = styled.div`
  position: fixed;
  z-index: 950;
  display: flex;
  flex-direction: column;
  min-width: 10rem;
  padding: ${space("xs", 0)};
  border: 1px solid ${({ theme }) => theme.colors.frame};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme }) => theme.colors.background};
  box-shadow: 0 4px 12px ${({ theme }) => theme.colors.shadow};
`;

const Entry = styled.button<{ $destructive: boolean }>`
  padding: ${space("sm", "md")};
  border: none;
  background: transparent;
  color: ${({ theme, $destructive }) => ($destructive ? theme.colors.destructive : theme.colors.textPrimary)};
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.small};
  text-align: left;
  cursor: pointer;

  &:hover,
  &:focus {
    background: ${({ theme }) => theme.colors.surfaceHover};
  }
  &:focus-visible {
    outline: 2px solid ${({ theme }) => theme.colors.focusRing};
    outline-offset: -2px;
  }
`;

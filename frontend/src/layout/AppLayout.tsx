import { Outlet } from "react-router-dom";
import styled from "styled-components";

import { useReportActivity } from "../lib/useReportActivity";
import { Sidebar } from "./sidebar/Sidebar";

// The unlocked page: the sidebar and, beside it, the routed screen in a
// content area that scrolls on its own. While it shows, input in the window
// keeps the idle lock away.
export function AppLayout({ onLock }: { onLock: () => void }) {
  useReportActivity();
  return (
    <Row>
      <Sidebar onLock={onLock} />
      <Main>
        <Content>
          <Outlet />
        </Content>
      </Main>
    </Row>
  );
}

const Row = styled.div`
  display: flex;
  height: 100vh;
  background: ${({ theme }) => theme.colors.background};
`;

const Main = styled.div`
  display: flex;
  flex: 1;
  flex-direction: column;
  min-width: 0;
  overflow: hidden;
`;

const Content = styled.main`
  flex-grow: 1;
  padding: ${({ theme }) => theme.spacing.md};
  overflow-y: auto;
`;

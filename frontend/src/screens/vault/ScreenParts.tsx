// The frame both vault lists share: the screen block, its title row and the
// boxes that stand in for a list while there is none to show.
import styled, { css } from "styled-components";

import { plainText } from "../../lib/plainText";
import { space } from "../../theme";

export const Screen = styled.section`
  height: 100%;
  padding: ${space("md", "md", "lg")};
`;

// A list's screen: a column as high as the content area, whose title row
// keeps its place while the list below scrolls in its own frame, so the
// actions for the picked rows stay in view however far down they were picked.
export const ListScreen = styled(Screen)`
  display: flex;
  flex-direction: column;
  min-height: 0;
`;

// The title, and on its right the actions for the picked rows. It is as high
// as the buttons whether they show or not, so the list never moves.
export const TitleRow = styled.div`
  display: flex;
  flex-shrink: 0;
  align-items: center;
  justify-content: space-between;
  gap: ${space("md")};
  min-height: ${({ theme }) => theme.control.height};
  margin-bottom: ${space("md")};
`;

// At most two lines; the whole of a longer title is in its tooltip.
export const Title = styled.h2.attrs(({ children }) => ({ title: plainText(children) }))`
  display: -webkit-box;
  flex: 1 1 auto;
  min-width: 0;
  margin: 0;
  overflow: hidden;
  -webkit-box-orient: vertical;
  -webkit-line-clamp: 2;
  line-clamp: 2;
  line-height: ${({ theme }) => theme.lineHeights.snug};
  overflow-wrap: anywhere;
  color: ${({ theme }) => theme.colors.textPrimary};
`;

const box = css`
  padding: ${space("xl", "md")};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  text-align: center;
`;

export const InfoBox = styled.div<{ $bold?: boolean }>`
  ${box}
  border: 1px dashed ${({ theme }) => theme.colors.controlBorder};
  color: ${({ theme }) => theme.colors.textSecondary};
  ${({ $bold }) =>
    $bold &&
    css`
      max-width: 20rem;
      font-weight: ${({ theme }) => theme.fontWeights.bold};
    `}
`;

export const ErrorBox = styled.div.attrs({ role: "alert" })`
  ${box}
  border: 1px solid ${({ theme }) => theme.colors.errorBorder};
  background: ${({ theme }) => theme.colors.errorBackground};
  color: ${({ theme }) => theme.colors.error};
`;

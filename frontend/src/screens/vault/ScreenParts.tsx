// The frame both vault lists share: the screen block, its title row and the
// boxes that stand in for a list while there is none to show.
import styled, { css } from "styled-components";

import { alpha } from "../../lib/alpha";

export const Screen = styled.section`
  height: 100%;
  padding: 1rem 1rem 1.5rem;
`;

export const TitleRow = styled.div`
  display: flex;
  align-items: center;
  justify-content: space-between;
  margin-bottom: 1rem;
`;

export const Title = styled.h2`
  margin: 0;
  color: ${({ theme }) => theme.colors.darkGray};
`;

const box = css`
  padding: 2rem 1rem;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  text-align: center;
`;

export const InfoBox = styled.div<{ $bold?: boolean }>`
  ${box}
  border: 1px dashed;
  color: ${({ theme }) => theme.colors.lightGray};
  ${({ $bold }) =>
    $bold &&
    css`
      max-width: 20rem;
      font-weight: bold;
    `}
`;

export const ErrorBox = styled.div.attrs({ role: "alert" })`
  ${box}
  border: 1px solid ${({ theme }) => alpha(theme.colors.error, 0.3)};
  background: ${({ theme }) => alpha(theme.colors.error, 0.1)};
  color: ${({ theme }) => theme.colors.error};
`;

import styled from "styled-components";

import * as texts from "./texts";

// A short plain line in place of content that could not be loaded: a
// tampered blob, a locked vault or bytes the web view cannot decode all look
// the same to the user.
export function Failure() {
  return <Note role="alert">{texts.couldNotShow}</Note>;
}

export const Note = styled.p`
  margin: auto;
  padding: ${({ theme }) => theme.spacing.lg};
  color: ${({ theme }) => theme.viewer.muted};
  font-size: ${({ theme }) => theme.fontSizes.large};
  text-align: center;
`;

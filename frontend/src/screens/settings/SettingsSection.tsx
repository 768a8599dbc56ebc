// One block of the settings screen: a heading and what it holds.
import type { ReactNode } from "react";
import styled from "styled-components";

export function SettingsSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Block aria-label={title}>
      <Heading>{title}</Heading>
      {children}
    </Block>
  );
}

const Block = styled.section`
  max-width: 500px;
  margin-bottom: ${({ theme }) => theme.spacing.xl};
`;

const Heading = styled.h3`
  margin: 0 0 ${({ theme }) => theme.spacing.md};
  font-size: ${({ theme }) => theme.fontSizes.large};
  color: ${({ theme }) => theme.colors.textPrimary};
`;

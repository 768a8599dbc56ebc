import { Fragment } from "react";
import styled, { css } from "styled-components";

import { space } from "../../theme";
import { type Step, steps } from "./steps";

type Phase = "completed" | "active" | "pending";

// Where the user is in the receive flow: the steps before the current one
// are ticked off, the current one is filled in, the ones after are rings.
export function Stepper({ currentStep }: { currentStep: Step }) {
  const current = steps.findIndex((s) => s.key === currentStep) + 1 || 1;
  return (
    <Bar aria-label="Steps">
      <Row>
        {steps.map((step, index) => {
          const number = index + 1;
          const phase: Phase = number < current ? "completed" : number === current ? "active" : "pending";
          return (
            <Fragment key={step.key}>
              {index > 0 && <Connector aria-hidden="true" />}
              <Item aria-current={phase === "active" ? "step" : undefined} data-phase={phase}>
                <Badge $phase={phase}>{phase === "completed" ? "\u2713" : number}</Badge>
                <Label>{step.label}</Label>
              </Item>
            </Fragment>
          );
        })}
      </Row>
    </Bar>
  );
}

const badgeSize = 32;
const itemWidth = 64;

const Bar = styled.nav`
  padding: ${space("xl")};
  background: ${({ theme }) => theme.colors.background};
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
`;

const Row = styled.ol`
  display: flex;
  justify-content: center;
  margin: 0;
  padding: 0;
  list-style: none;
`;

const Item = styled.li`
  position: relative;
  z-index: 1;
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: ${space("sm")};
  width: ${itemWidth}px;
`;

// Runs from the edge of one badge to the edge of the next, under the space
// that the wider labels leave beside the badges.
const Connector = styled.li`
  flex-shrink: 0;
  width: 100px;
  height: 1px;
  margin: ${badgeSize / 2}px ${-(itemWidth - badgeSize) / 2}px 0;
  background: ${({ theme }) => theme.colors.frame};
`;

const phases: Record<Phase, ReturnType<typeof css>> = {
  completed: css`
    background: ${({ theme }) => theme.colors.success};
    color: ${({ theme }) => theme.colors.onSuccess};
  `,
  active: css`
    background: ${({ theme }) => theme.colors.primary};
    color: ${({ theme }) => theme.colors.onPrimary};
  `,
  pending: css`
    background: ${({ theme }) => theme.colors.background};
    color: ${({ theme }) => theme.colors.textSecondary};
    box-shadow: inset 0 0 0 2px ${({ theme }) => theme.colors.textSecondary};
  `,
};

const Badge = styled.span<{ $phase: Phase }>`
  display: flex;
  align-items: center;
  justify-content: center;
  width: ${badgeSize}px;
  height: ${badgeSize}px;
  border-radius: ${({ theme }) => theme.borderRadius.round};
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  ${({ $phase }) => phases[$phase]}
`;

const Label = styled.span`
  font-size: ${({ theme }) => theme.fontSizes.small};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

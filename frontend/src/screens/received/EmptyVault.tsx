import styled from "styled-components";

import filesIllustration from "../../assets/icons/files.svg";
import { Icon } from "../../components/Icon";
import { space } from "../../theme";
import { InfoBox } from "../vault/ScreenParts";
import { emptyVault } from "./texts";

export function EmptyVault() {
  return (
    <Column>
      <Icon src={filesIllustration} size="5rem" />
      <InfoBox $bold>{emptyVault}</InfoBox>
    </Column>
  );
}

const Column = styled.div`
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  gap: ${space("md")};
  height: 100%;
`;

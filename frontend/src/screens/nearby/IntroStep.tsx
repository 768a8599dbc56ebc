import { useState } from "react";
import styled from "styled-components";

import p2pIcon from "../../assets/icons/p2p.svg";
import { GetDefaultPort } from "../../bridge";
import { Icon } from "../../components/Icon";
import { space } from "../../theme";
import { Card, CardHeader, Divider, WideButton } from "./parts";

// The start of the flow: what nearby sharing needs, and the button that
// starts the server. Returns true from onStart when the server runs.
export function IntroStep({ onStart }: { onStart: () => Promise<boolean> }) {
  const [failure, setFailure] = useState("");

  const start = async () => {
    setFailure("");
    if (await onStart()) return;
    setFailure(await startFailureText());
  };

  return (
    <Column>
      <Lead>Share files with nearby devices without needing an Internet connection.</Lead>
      {failure !== "" && <ErrorBox role="alert">{failure}</ErrorBox>}
      <Card>
        <Header>
          <Icon src={p2pIcon} size="1.25rem" />
          Nearby Sharing
        </Header>
        <Body>
          <p>
            Both devices must be connected to the same Wi-Fi network, using local Wi-Fi or setting up a Hotspot
            connection.
          </p>
          <p>
            For now, you can only{" "}
            <b>
              <i>receive</i>
            </b>{" "}
            files on Nivra Desktop.
          </p>
        </Body>
        <Divider />
        <Footer>
          <WideButton variant="primary" onClick={() => void start()}>
            GET STARTED
          </WideButton>
        </Footer>
      </Card>
    </Column>
  );
}

// The usual cause is another program on the port; the port is named so the
// user knows what to look for. When even the port cannot be read, the
// settings are at fault and no number can be given.
async function startFailureText(): Promise<string> {
  const port = await GetDefaultPort().catch(() => null);
  const which = port === null ? "the configured port" : `port ${port}`;
  return `Nearby sharing could not start. Check that ${which} is free and try again.`;
}

const Column = styled.div`
  width: 100%;
  max-width: 600px;
  text-align: center;
`;

const Lead = styled.p`
  margin: ${space(0, 0, "md")};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const ErrorBox = styled.div`
  margin-bottom: ${space("md")};
  padding: ${space("md")};
  border-left: 4px solid ${({ theme }) => theme.colors.errorBorder};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme }) => theme.colors.errorBackground};
  color: ${({ theme }) => theme.colors.error};
  font-size: ${({ theme }) => theme.fontSizes.small};
  text-align: left;
`;

const Header = styled(CardHeader)`
  padding: ${space("md", "lg")};
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const Body = styled.div`
  padding: ${space("xl")};
  font-size: ${({ theme }) => theme.fontSizes.small};
  line-height: ${({ theme }) => theme.lineHeights.normal};
  color: ${({ theme }) => theme.colors.textPrimary};

  p {
    margin: ${space(0, 0, "ms")};
  }

  p:last-child {
    margin-bottom: 0;
  }
`;

const Footer = styled.div`
  padding: ${space("lg")};
`;

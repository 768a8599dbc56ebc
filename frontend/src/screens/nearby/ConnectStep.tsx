import { useEffect, useState } from "react";
import styled from "styled-components";

import phoneIcon from "../../assets/icons/phone.svg";
import qrIcon from "../../assets/icons/qr.svg";
import { GetDefaultPort } from "../../bridge";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { space } from "../../theme";
import { Card, CardHeader } from "./parts";
import { PinDisplay } from "./PinDisplay";
import { type QRImage as QRPicture, qrPayloadText, renderQRCode } from "./qrCode";
import { useServerPin } from "./useServerPin";

interface ConnectStepProps {
  isUsingQRMode: boolean;
  onToggleMode: () => void;
  serverRunning: boolean;
  localIPs: string[];
  certificateHash: string;
  // A device sent a wrong PIN since this step was shown.
  wrongPinTried?: boolean;
  // Too many wrong PINs were tried: registration by PIN is paused until the
  // user goes on with a fresh PIN.
  guessesSpent?: boolean;
  onRenewPin?: () => void;
}

// How the peer reaches this computer: the QR code to scan, or the address,
// PIN and port to type in.
export function ConnectStep({
  isUsingQRMode,
  onToggleMode,
  serverRunning,
  localIPs,
  certificateHash,
  wrongPinTried = false,
  guessesSpent = false,
  onRenewPin = () => {},
}: ConnectStepProps) {
  const { qrImage, port, pin } = useConnectionDetails(serverRunning, localIPs, certificateHash);

  return (
    <Column>
      <Heading>
        {isUsingQRMode
          ? "Show this QR code for the sender to scan."
          : "The sender needs to input the following to connect to your device."}
      </Heading>
      <Card>
        <Header>
          <Icon src={isUsingQRMode ? qrIcon : phoneIcon} />
          {isUsingQRMode ? "Your QR code" : "Your device information"}
        </Header>
        {isUsingQRMode ? (
          <QRArea>
            {qrImage === null ? (
              <p>Generating QR code...</p>
            ) : (
              <QRImage
                src={qrImage.src}
                alt="QR Code"
                style={{ width: `${qrImage.shownSize}px`, height: `${qrImage.shownSize}px` }}
              />
            )}
          </QRArea>
        ) : (
          <Details>
            <DetailRow>
              <dt>IP ADDRESS</dt>
              <dd>{localIPs.join(", ")}</dd>
            </DetailRow>
            <DetailRow>
              <dt>PIN</dt>
              <dd>
                <PinDisplay pin={pin} />
              </dd>
            </DetailRow>
            <DetailRow>
              <dt>Port</dt>
              <dd>{port}</dd>
            </DetailRow>
          </Details>
        )}
        <ModeSwitch>
          <p>{isUsingQRMode ? "Having trouble with the QR code?" : "Go back to automatic connection"}</p>
          <ModeButton onClick={onToggleMode}>
            {isUsingQRMode ? "CONNECT MANUALLY" : "SEE QR CODE"}
          </ModeButton>
        </ModeSwitch>
      </Card>
      {guessesSpent ? (
        <Warning role="status">
          Too many wrong PINs were tried, so connecting by PIN is paused. A new PIN lets your device connect again.
          <ModeButton onClick={onRenewPin}>GO ON WITH A NEW PIN</ModeButton>
        </Warning>
      ) : (
        wrongPinTried && <Warning role="status">A device tried a wrong PIN</Warning>
      )}
      <Hint>
        You will automatically move to the next screen as soon as the connection with the sender is established
      </Hint>
    </Column>
  );
}

// The PIN, the port and the QR image made of them. The PIN is known only
// once the server runs; its arrival, and every new PIN after it, runs the
// effect again, which then draws the code. The image is made in both modes,
// so switching shows it at once.
function useConnectionDetails(serverRunning: boolean, localIPs: string[], certificateHash: string) {
  const pin = useServerPin(serverRunning);
  const [port, setPort] = useState(-1);
  const [qrImage, setQRImage] = useState<QRPicture | null>(null);

  useEffect(() => {
    // Answers that arrive after the inputs changed again belong to an older
    // run and are dropped.
    let current = true;
    void (async () => {
      const answer = await GetDefaultPort().catch(() => null);
      if (!current || answer === null) return;
      setPort(answer);
      if (!serverRunning || localIPs.length === 0 || certificateHash === "" || pin === "") return;
      try {
        const payload = qrPayloadText({ localIPs, port: answer, certificateHash, pin });
        const image = await renderQRCode(payload, window.devicePixelRatio);
        if (current) setQRImage(image);
      } catch (err) {
        console.error("Failed to generate QR code:", err);
      }
    })();
    return () => {
      current = false;
    };
  }, [serverRunning, localIPs, certificateHash, pin]);

  return { qrImage, port, pin };
}

const Column = styled.div`
  width: 100%;
  max-width: 600px;
  text-align: center;
`;

const Heading = styled.p`
  margin: ${space(0, 0, "xl")};
  font-size: ${({ theme }) => theme.fontSizes.lead};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textPrimary};
`;

const Header = styled(CardHeader)`
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const QRArea = styled.div`
  padding: ${space("lg")};
  color: ${({ theme }) => theme.colors.textSecondary};

  p {
    margin: 0;
  }
`;

// Its size is set from the picture's own, never scaled by the layout.
const QRImage = styled.img`
  display: block;
  flex-shrink: 0;
  margin: 0 auto;
  image-rendering: pixelated;
`;

const Details = styled.dl`
  margin: 0;
`;

const DetailRow = styled.div`
  display: flex;
  justify-content: space-between;
  gap: ${space("md")};
  padding: ${space("ms", "lg")};
  font-size: ${({ theme }) => theme.fontSizes.medium};

  dt {
    color: ${({ theme }) => theme.colors.textSecondary};
  }

  dd {
    margin: 0;
    font-weight: ${({ theme }) => theme.fontWeights.semibold};
    color: ${({ theme }) => theme.colors.textStrong};
    text-align: right;
    overflow-wrap: anywhere;
  }
`;

const ModeSwitch = styled.div`
  border-top: 1px solid ${({ theme }) => theme.colors.frame};
  padding-top: ${space("lg")};
  font-size: ${({ theme }) => theme.fontSizes.medium};

  p {
    margin: ${space(0, 0, "md")};
  }
`;

const ModeButton = styled(Button)`
  margin: ${space(0, "auto", "xl")};
`;

const Warning = styled.p`
  margin: ${space("xl", 0, 0)};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textStrong};
`;

const Hint = styled.p`
  margin: ${space("xl", 0, 0)};
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-style: italic;
  color: ${({ theme }) => theme.colors.textSecondary};
`;

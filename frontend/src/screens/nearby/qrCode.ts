import QRCode from "qrcode";

export interface ConnectionDetails {
  localIPs: string[];
  port: number;
  certificateHash: string;
  pin: string;
}

// What the phone reads from the QR code. The keys and their order are part
// of the protocol with the phone, so the object is written out key by key.
export function qrPayloadText({ localIPs, port, certificateHash, pin }: ConnectionDetails): string {
  return JSON.stringify({
    ip_address: localIPs.map(String),
    port: Number(port),
    certificate_hash: certificateHash,
    pin: String(pin),
  });
}

// Black on white with the standard quiet zone, small enough per module to
// fit the card and large enough for a phone's camera across a desk.
export function renderQRCode(text: string): Promise<string> {
  return QRCode.toDataURL(text, {
    type: "image/png",
    errorCorrectionLevel: "M",
    margin: 4,
    scale: 4,
    color: { dark: "#000000", light: "#ffffff" },
  });
}

// The certificate's fingerprint as the user compares it with the phone's
// screen: groups of four characters, four groups to a line.
export function formatCertificateHash(hash: string): string {
  let text = "";
  for (let i = 0; i < hash.length; i += 4) {
    text += `${hash.slice(i, i + 4)} `;
    if ((i / 4) % 4 === 3) text += "\n";
  }
  return text.trim();
}

// The PIN the peer must type; a dash whenever there is none to give.
export function PinDisplay({ pin }: { pin: string }) {
  return <>{pin === "" ? "-" : pin}</>;
}

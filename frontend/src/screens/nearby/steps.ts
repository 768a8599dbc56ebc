export type Step = "intro" | "connect" | "accept" | "receive" | "results";

export const steps: { key: Step; label: string }[] = [
  { key: "intro", label: "Intro" },
  { key: "connect", label: "Connect" },
  { key: "accept", label: "Accept" },
  { key: "receive", label: "Receive" },
  { key: "results", label: "Results" },
];

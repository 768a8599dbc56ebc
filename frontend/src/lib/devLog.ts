import { IsDevelopment } from "../bridge";

// Diagnostic lines reach the console only in a development build of the
// backend; the question is asked anew for every line. Error reports do not
// go through here: they are written with console.error, always.
export async function devLog(message: string, ...values: unknown[]): Promise<void> {
  const development = await IsDevelopment().catch(() => false);
  if (development) console.log(message, ...values);
}

// A count with its noun, as every count on the page is shown: "1 file",
// "0 files", "3 files". Only English's two forms are needed.
export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// The page's own checks before a password goes to the backend. Lengths are
// string lengths, that is UTF-16 code units; the backend counts UTF-8 bytes
// against the same limits and has the last word.
export const minPasswordLength = 6;
export const maxPasswordLength = 1000;

// The message for the first rule a new password breaks, or "" when it
// passes; the length rules come before the comparison.
export function newPasswordProblem(password: string, confirmation: string): string {
  if (password.length < minPasswordLength) return `Password must be at least ${minPasswordLength} characters long`;
  if (password.length > maxPasswordLength) return `Password must not exceed ${maxPasswordLength} characters in length`;
  if (password !== confirmation) return "Passwords do not match";
  return "";
}

export function loginPasswordProblem(password: string): string {
  return password === "" ? "Please enter your password" : "";
}

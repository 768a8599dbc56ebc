import { type FormEvent, useEffect, useRef, useState } from "react";

import { type SelfLockReason, VerifyPassword } from "../../bridge";
import { wrongPasswordSentence } from "../../lib/errorSentence";
import { AuthCard, AuthSubtitle, AuthTitle, ErrorBox, PasswordField, SubmitButton } from "./AuthCard";
import { LockedItselfNotice } from "./LockedItselfNotice";
import { loginPasswordProblem } from "./passwordRules";
import { useErrorText } from "./useErrorText";

interface LoginFormProps {
  onLoginSuccess: () => void;
  initialError: string;
  // Set when the vault locked by itself rather than by the user's Lock.
  lockedItself?: SelfLockReason | null;
}

// Every later start and every unlock after "Lock".
export function LoginForm({ onLoginSuccess, initialError, lockedItself = null }: LoginFormProps) {
  const [password, setPassword] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useErrorText(initialError);
  const field = useRef<HTMLInputElement>(null);
  // Counts refusals. The field was disabled while the backend checked, and
  // a disabled field loses the focus: once it is enabled again it takes the
  // focus back with the refused text selected, so that typing replaces it.
  const [refusals, setRefusals] = useState(0);
  useEffect(() => {
    if (refusals === 0) return;
    field.current?.focus();
    field.current?.select();
  }, [refusals]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    const problem = loginPasswordProblem(password);
    if (problem !== "") {
      setError(problem);
      return;
    }
    setSubmitting(true);
    try {
      await VerifyPassword(password);
      onLoginSuccess();
    } catch {
      // Whatever went wrong, the user learns only that the password did not open the vault.
      setError(wrongPasswordSentence);
      setRefusals((n) => n + 1);
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <AuthCard onSubmit={submit} noValidate>
      <AuthTitle>Nivra</AuthTitle>
      <AuthSubtitle>Enter your password to log in</AuthSubtitle>
      {lockedItself !== null && <LockedItselfNotice reason={lockedItself} />}
      <ErrorBox text={error} />
      <PasswordField
        label="Password"
        placeholder="Enter password"
        autoComplete="current-password"
        autoFocus
        inputRef={field}
        value={password}
        onChange={setPassword}
        disabled={submitting}
      />
      <SubmitButton label="LOG IN" submitting={submitting} />
    </AuthCard>
  );
}

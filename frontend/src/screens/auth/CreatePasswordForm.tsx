import { type FormEvent, useState } from "react";

import { CreatePassword } from "../../bridge";
import { errorSentence } from "../../lib/errorSentence";
import { AuthCard, AuthSubtitle, AuthTitle, ErrorBox, PasswordField, SubmitButton } from "./AuthCard";
import { minPasswordLength, newPasswordProblem } from "./passwordRules";
import { useErrorText } from "./useErrorText";

interface CreatePasswordFormProps {
  onLoginSuccess: () => void;
  initialError: string;
}

// The first run: the user chooses the password that seals the vault's key.
export function CreatePasswordForm({ onLoginSuccess, initialError }: CreatePasswordFormProps) {
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useErrorText(initialError);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    const problem = newPasswordProblem(password, confirmation);
    if (problem !== "") {
      setError(problem);
      return;
    }
    setSubmitting(true);
    try {
      await CreatePassword(password);
      onLoginSuccess();
    } catch (reason) {
      // The backend's own words, such as its byte-counted length limit.
      setError(errorSentence(reason));
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <AuthCard onSubmit={submit} noValidate>
      <AuthTitle>Welcome to Nivra</AuthTitle>
      <AuthSubtitle>
        Create a password to log into Nivra and access your files. {`Your password must be at least ${minPasswordLength} characters long.`}
      </AuthSubtitle>
      <AuthSubtitle>
        Make sure to store your password in a safe place. If you lose your password, there is no way of recovering
        your files.
      </AuthSubtitle>
      <ErrorBox text={error} />
      <PasswordField
        label="Password"
        placeholder="Enter password"
        autoComplete="new-password"
        autoFocus
        value={password}
        onChange={setPassword}
        disabled={submitting}
      />
      <PasswordField
        label="Confirm Password"
        placeholder="Confirm password"
        autoComplete="new-password"
        value={confirmation}
        onChange={setConfirmation}
        disabled={submitting}
      />
      <SubmitButton label="SAVE" submitting={submitting} />
    </AuthCard>
  );
}

import { type FormEvent, useState } from "react";
import styled from "styled-components";

import { ChangePassword } from "../../bridge";
import { ReportToast } from "../../components/ReportToast";
import { ErrorBox, PasswordField, SubmitButton } from "../auth/AuthCard";
import { loginPasswordProblem, newPasswordProblem } from "../auth/passwordRules";
import { useToast } from "../../components/useToast";
import { errorSentence } from "../../lib/errorSentence";
import { SettingsSection } from "./SettingsSection";

export const passwordChangedText = "Password changed";

// Seals the vault's key under a new password. The new one is checked as the
// first-run form checks it; the backend has the last word on both.
export function ChangePasswordSection() {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState("");
  const toast = useToast();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    const problem = loginPasswordProblem(current) || newPasswordProblem(next, confirmation);
    if (problem !== "") {
      setError(problem);
      return;
    }
    setSubmitting(true);
    try {
      await ChangePassword(current, next);
      setCurrent("");
      setNext("");
      setConfirmation("");
      toast.show(passwordChangedText);
    } catch (reason) {
      setError(errorSentence(reason));
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <SettingsSection title="Change password">
      <Form onSubmit={submit} noValidate>
        <ErrorBox text={error} />
        <PasswordField
          label="Current Password"
          placeholder="Enter current password"
          autoComplete="current-password"
          value={current}
          onChange={setCurrent}
          disabled={submitting}
        />
        <PasswordField
          label="New Password"
          placeholder="Enter new password"
          autoComplete="new-password"
          value={next}
          onChange={setNext}
          disabled={submitting}
        />
        <PasswordField
          label="Confirm New Password"
          placeholder="Confirm new password"
          autoComplete="new-password"
          value={confirmation}
          onChange={setConfirmation}
          disabled={submitting}
        />
        <SubmitButton label="CHANGE PASSWORD" submitting={submitting} />
      </Form>
      <ReportToast toast={toast} />
    </SettingsSection>
  );
}

const Form = styled.form`
  width: 100%;
`;

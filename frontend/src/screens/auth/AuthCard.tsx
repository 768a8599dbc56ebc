// The pieces both password forms are made of: the card, its title and
// subtitles, the error box, labelled fields and the submit button.
import { type InputHTMLAttributes, useId } from "react";
import styled from "styled-components";

import { Button } from "../../components/Button";
import { alpha } from "../../lib/alpha";
import { space } from "../../theme";
import { maxPasswordLength } from "./passwordRules";

export const AuthCard = styled.form`
  width: 100%;
  max-width: 500px;
  padding: ${({ theme }) => theme.spacing.xl};
  border-radius: ${({ theme }) => theme.borderRadius.default};
`;

export const AuthTitle = styled.h1`
  margin: 0 0 ${({ theme }) => theme.spacing.md};
  font-size: ${({ theme }) => theme.fontSizes.xxlarge};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  color: ${({ theme }) => theme.colors.textPrimary};
  text-align: center;
`;

export const AuthSubtitle = styled.p`
  margin: 0 0 ${({ theme }) => theme.spacing.md};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.regular};
  color: ${({ theme }) => theme.colors.textSecondary};
  text-align: center;
`;

// Shown only while there is something to say.
export function ErrorBox({ text }: { text: string }) {
  if (text === "") return null;
  return <ErrorText role="alert">{text}</ErrorText>;
}

const ErrorText = styled.div`
  margin-bottom: ${({ theme }) => theme.spacing.lg};
  padding: ${({ theme }) => theme.spacing.md};
  border-left: 4px solid ${({ theme }) => theme.colors.errorBorder};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme }) => theme.colors.errorBackground};
  color: ${({ theme }) => theme.colors.error};
  font-weight: ${({ theme }) => theme.fontWeights.medium};
`;

interface PasswordFieldProps {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
  autoComplete: InputHTMLAttributes<HTMLInputElement>["autoComplete"];
}

// A labelled password field; the characters are hidden.
export function PasswordField({ label, placeholder, value, onChange, disabled, autoComplete }: PasswordFieldProps) {
  const id = useId();
  return (
    <FieldGroup>
      <Label htmlFor={id}>{label}</Label>
      <TextInput
        id={id}
        type="password"
        placeholder={placeholder}
        maxLength={maxPasswordLength}
        autoComplete={autoComplete}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </FieldGroup>
  );
}

// A form field's frame and label, shared with the other forms of the page.
export const FieldGroup = styled.div`
  margin-bottom: ${({ theme }) => theme.spacing.lg};
`;

export const Label = styled.label`
  display: block;
  margin-bottom: ${({ theme }) => theme.spacing.sm};
  font-weight: ${({ theme }) => theme.fontWeights.medium};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

// The text field of every form. WebKit's own placeholder grey is too faint
// to read, so the theme's is set; typed text is darker than the hint.
export const TextInput = styled.input`
  display: block;
  width: 100%;
  padding: ${space("ms")};
  border: 1px solid ${({ theme }) => theme.colors.textSecondary};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.medium};
  color: ${({ theme }) => theme.colors.textPrimary};
  background: ${({ theme }) => theme.colors.background};

  &::placeholder {
    color: ${({ theme }) => theme.colors.textSecondary};
    opacity: 1;
  }

  &:focus {
    outline: none;
    border-color: ${({ theme }) => theme.colors.primary};
    box-shadow: 0 0 0 3px ${({ theme }) => alpha(theme.colors.primary, 0.35)};
  }
`;

// The form's main action. Reads "Loading..." while the form is being
// submitted.
export function SubmitButton({ label, submitting }: { label: string; submitting: boolean }) {
  return (
    <WideButton type="submit" variant="primary" disabled={submitting}>
      {submitting ? "Loading..." : label}
    </WideButton>
  );
}

const WideButton = styled(Button)`
  width: 100%;
  font-size: ${({ theme }) => theme.fontSizes.medium};
`;

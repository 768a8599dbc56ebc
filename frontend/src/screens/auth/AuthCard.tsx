// The pieces both password forms are made of: the card, its title and
// subtitles, the error box, labelled fields and the submit button.
import { type InputHTMLAttributes, type KeyboardEvent, type Ref, useId, useState } from "react";
import styled from "styled-components";

import eyeIcon from "../../assets/icons/eye-icon.svg";
import eyeOffIcon from "../../assets/icons/eye-off-icon.svg";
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
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
}

// A labelled password field. The characters are hidden unless the user
// asks to see them, and it says when Caps Lock is on: a password that fails
// for a reason the user cannot see is the commonest way to be locked out.
export function PasswordField({
  label,
  placeholder,
  value,
  onChange,
  disabled,
  autoComplete,
  autoFocus,
  inputRef,
}: PasswordFieldProps) {
  const id = useId();
  const hintId = useId();
  const [shown, setShown] = useState(false);
  const [capsLock, setCapsLock] = useState(false);
  // Every key tells the state anew, so the hint follows a Caps Lock pressed
  // while the field has the focus.
  const readCapsLock = (event: KeyboardEvent<HTMLInputElement>) => setCapsLock(event.getModifierState("CapsLock"));
  return (
    <FieldGroup>
      <Label htmlFor={id}>{label}</Label>
      <FieldFrame>
        <PasswordInput
          id={id}
          ref={inputRef}
          type={shown ? "text" : "password"}
          placeholder={placeholder}
          maxLength={maxPasswordLength}
          autoComplete={autoComplete}
          autoFocus={autoFocus}
          spellCheck={false}
          aria-describedby={capsLock ? hintId : undefined}
          value={value}
          disabled={disabled}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={readCapsLock}
          onKeyUp={readCapsLock}
          onBlur={() => setCapsLock(false)}
        />
        <RevealButton
          type="button"
          // The same name beside every field: the field's own label holding
          // it would make the field's name ambiguous to look up.
          aria-label="Show password"
          aria-pressed={shown}
          aria-controls={id}
          disabled={disabled}
          onClick={() => setShown((now) => !now)}
          $src={shown ? eyeOffIcon : eyeIcon}
        />
      </FieldFrame>
      <CapsLockHint id={hintId} aria-live="polite">
        {capsLock ? "Caps Lock is on" : ""}
      </CapsLockHint>
    </FieldGroup>
  );
}

const FieldFrame = styled.div`
  position: relative;
`;

// The icon-only button at the field's right end, inside its border.
const revealSize = "2.25rem";

const RevealButton = styled.button<{ $src: string }>`
  position: absolute;
  inset: 0 ${({ theme }) => theme.spacing.xs} 0 auto;
  width: ${revealSize};
  height: ${revealSize};
  margin: auto 0;
  padding: 0;
  border: none;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ $src }) => `url("${$src}") center / 1.25rem no-repeat`};
  cursor: pointer;

  &:disabled {
    cursor: default;
    opacity: 0.5;
  }
  &:focus-visible {
    outline: 2px solid ${({ theme }) => theme.colors.primary};
    outline-offset: 0;
  }
`;

// Kept in the layout, empty, so the form does not jump when it appears. Not
// a paragraph: the form's paragraphs are its subtitles.
const CapsLockHint = styled.span`
  display: block;
  min-height: 1.25em;
  margin: ${({ theme }) => theme.spacing.xs} 0 0;
  font-size: ${({ theme }) => theme.fontSizes.small};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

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

// Room on the right for the show-password button.
const PasswordInput = styled(TextInput)`
  padding-right: calc(${revealSize} + ${({ theme }) => theme.spacing.sm});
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

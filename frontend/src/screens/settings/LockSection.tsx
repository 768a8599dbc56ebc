import { type FormEvent, useEffect, useId, useState } from "react";
import styled from "styled-components";

import { GetLockSettings, type LockSettings, SetLockSettings } from "../../bridge";
import { ReportToast } from "../../components/ReportToast";
import { ErrorBox, FieldGroup, Label, SubmitButton, TextInput } from "../auth/AuthCard";
import { useToast } from "../../components/useToast";
import { errorSentence } from "../../lib/errorSentence";
import { SettingsSection } from "./SettingsSection";

export const lockSettingsSavedText = "Lock settings saved";
// The backend's bound; the field never holds more.
export const maxIdleMinutes = 1440;
export const idleMinutesLabel = `Lock after this many minutes without input (0 to ${maxIdleMinutes}; 0: never)`;
export const withDesktopLabel = "Lock when the desktop locks the screen";
export const beforeSuspendLabel = "Lock before the computer suspends";

// What the minutes field holds after the user typed `text` into it: digits
// only, without leading zeros, at most the backend's bound. Empty stays
// empty while the user types; it is never sent.
export function minutesTyped(text: string): string {
  const digits = text.replace(/\D/g, "").replace(/^0+(?=\d)/, "");
  if (digits === "") return "";
  return Number(digits) > maxIdleMinutes ? String(maxIdleMinutes) : digits;
}

// When the vault locks by itself. The settings file holds the values; the
// backend checks their range too and applies them at once. The minutes
// field cannot hold a value the backend would refuse.
export function LockSection() {
  const [minutes, setMinutes] = useState("");
  // What the backend holds; an emptied field takes it back.
  const [savedMinutes, setSavedMinutes] = useState("");
  const [withDesktop, setWithDesktop] = useState(true);
  const [beforeSuspend, setBeforeSuspend] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const toast = useToast();
  const minutesId = useId();

  useEffect(() => {
    let current = true;
    GetLockSettings()
      .then((settings: LockSettings) => {
        if (!current) return;
        setMinutes(String(settings.idleLockMinutes));
        setSavedMinutes(String(settings.idleLockMinutes));
        setWithDesktop(settings.lockWithDesktop);
        setBeforeSuspend(settings.lockBeforeSuspend);
        setLoaded(true);
      })
      .catch((reason) => current && setError(errorSentence(reason)));
    return () => {
      current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    const sent = minutes === "" ? savedMinutes : minutes;
    setMinutes(sent);
    setSaving(true);
    try {
      await SetLockSettings(Number(sent), withDesktop, beforeSuspend);
      setSavedMinutes(sent);
      toast.show(lockSettingsSavedText);
    } catch (reason) {
      setError(errorSentence(reason));
    } finally {
      setSaving(false);
    }
  };

  const disabled = !loaded || saving;
  return (
    <SettingsSection title="Lock by itself">
      <form onSubmit={submit} noValidate>
        <ErrorBox text={error} />
        <FieldGroup>
          <Label htmlFor={minutesId}>{idleMinutesLabel}</Label>
          <MinutesInput
            id={minutesId}
            type="text"
            inputMode="numeric"
            value={minutes}
            disabled={disabled}
            onChange={(event) => setMinutes(minutesTyped(event.target.value))}
            onBlur={() => minutes === "" && setMinutes(savedMinutes)}
          />
        </FieldGroup>
        <Switch label={withDesktopLabel} checked={withDesktop} disabled={disabled} onChange={setWithDesktop} />
        <Switch label={beforeSuspendLabel} checked={beforeSuspend} disabled={disabled} onChange={setBeforeSuspend} />
        <SubmitButton label="SAVE" submitting={saving} />
      </form>
      <ReportToast toast={toast} />
    </SettingsSection>
  );
}

interface SwitchProps {
  label: string;
  checked: boolean;
  disabled: boolean;
  onChange: (checked: boolean) => void;
}

function Switch({ label, checked, disabled, onChange }: SwitchProps) {
  const id = useId();
  return (
    <FieldGroup>
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <CheckLabel htmlFor={id}>{label}</CheckLabel>
    </FieldGroup>
  );
}

const CheckLabel = styled.label`
  margin-left: ${({ theme }) => theme.spacing.sm};
  color: ${({ theme }) => theme.colors.textSecondary};
`;

const MinutesInput = styled(TextInput)`
  width: 8rem;
`;

import { type FormEvent, useEffect, useId, useState } from "react";
import styled from "styled-components";

import { GetLockSettings, type LockSettings, SetLockSettings } from "../../bridge";
import { Toast } from "../../components/Toast";
import { ErrorBox, FieldGroup, Label, SubmitButton, TextInput } from "../auth/AuthCard";
import { useToast } from "../vault/useToast";
import { SettingsSection } from "./SettingsSection";

export const lockSettingsSavedText = "Lock settings saved";
export const wholeMinutesText = "Enter the idle minutes as a whole number";
export const idleMinutesLabel = "Lock after this many minutes without input (0: never)";
export const withDesktopLabel = "Lock when the desktop locks the screen";
export const beforeSuspendLabel = "Lock before the computer suspends";

// When the vault locks by itself. The settings file holds the values; the
// backend checks their range and applies them at once.
export function LockSection() {
  const [minutes, setMinutes] = useState("");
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
        setWithDesktop(settings.lockWithDesktop);
        setBeforeSuspend(settings.lockBeforeSuspend);
        setLoaded(true);
      })
      .catch((reason) => current && setError(String(reason)));
    return () => {
      current = false;
    };
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    if (!/^\d+$/.test(minutes.trim())) {
      setError(wholeMinutesText);
      return;
    }
    setSaving(true);
    try {
      await SetLockSettings(Number(minutes.trim()), withDesktop, beforeSuspend);
      toast.show(lockSettingsSavedText);
    } catch (reason) {
      setError(String(reason));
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
            onChange={(event) => setMinutes(event.target.value)}
          />
        </FieldGroup>
        <Switch label={withDesktopLabel} checked={withDesktop} disabled={disabled} onChange={setWithDesktop} />
        <Switch label={beforeSuspendLabel} checked={beforeSuspend} disabled={disabled} onChange={setBeforeSuspend} />
        <SubmitButton label="SAVE" submitting={saving} />
      </form>
      <Toast key={toast.serial} isVisible={toast.visible} message={toast.message} onClose={toast.close} />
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

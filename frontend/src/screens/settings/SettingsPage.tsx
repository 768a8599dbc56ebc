import { Screen, Title, TitleRow } from "../vault/ScreenParts";
import { ChangePasswordSection } from "./ChangePasswordSection";
import { LockSection } from "./LockSection";

// The settings screen: one section per thing the user can change, each
// keeping its own state.
export function SettingsPage() {
  return (
    <Screen>
      <TitleRow>
        <Title>Settings</Title>
      </TitleRow>
      <ChangePasswordSection />
      <LockSection />
    </Screen>
  );
}

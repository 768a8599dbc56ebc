// What the crash and power-cut tests check in a vault left behind by a
// receiver that died: the password unlocks, the database passes its
// integrity check, every live row lies inside the vault, beside the others,
// and decrypts to exactly what was sent, and no free region overlaps a live
// blob. Failures are recorded as test failures labelled with the round.
#pragma once

#include <set>
#include <string>

namespace nivra::app::testhost {

// What a test file named `name` holds: the size is the name's last
// "-"-separated piece and the bytes follow from the name, so a check needs
// nothing but the row.
std::string SentContent(const std::string& name);

struct VaultFindings {
  bool unlocked = false;
  std::set<std::string> liveNames;
};

// Whether `password` unlocks the vault of the current HOME/XDG tree, as
// unlocking does (finishing or dropping a password change cut short); a
// refusal is no test failure.
bool PasswordOpens(const std::string& password);

// Opens the vault of the current HOME/XDG tree with `password`.
VaultFindings CheckVault(const std::string& password, const std::string& round);

}  // namespace nivra::app::testhost

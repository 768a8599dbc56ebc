/*
 * Builds the PIN as text, digit by digit, so leading zeros survive; the first failed draw ends it
 * with that error.
 */
#include "backend/core/modules/registration/pin.h"

#include "backend/platform/random/random.h"

namespace nivra::registration {

Result<std::string> DrawPIN() {
  std::string pin;
  for (int i = 0; i < 6; ++i) {
    auto digit = platform::RandomBelow(10);
    if (!digit) return Fail(digit.error());
    pin.push_back(static_cast<char>('0' + *digit));
  }
  return pin;
}

}  // namespace nivra::registration

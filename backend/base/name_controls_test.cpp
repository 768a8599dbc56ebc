#include "backend/base/name_controls.h"

#include <gtest/gtest.h>

namespace nivra {
namespace {

TEST(NameControlsTest, ControlsAndDirectionControlsBecomeOneUnderscore) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a\u202Egpj.sh", "a_gpj.sh"},           // right-to-left override: reads as "ash.jpg"
      {"a\u202Dx\u202Ay\u202By\u202Cz", "a_x_y_y_z"},
      {"\u2066isolate\u2067\u2068\u2069.txt", "_isolate___.txt"},
      {"mark\u200E\u200F.png", "mark__.png"},
      {std::string("nul\0.txt", 8), "nul_.txt"},
      {"line\nbreak\x7F", "line_break_"},
      {"Фото 写真 📷.jpg", "Фото 写真 📷.jpg"},  // other characters are kept
      {"\u2010dash\u2065\u206A\u202F\u2029", "\u2010dash\u2065\u206A\u202F\u2029"},  // neighbours kept
      {"cut\xE2\x80", "cut\xE2\x80"},           // a cut sequence is no control
      {"", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ReplaceNameControls(name), expected) << name;
}

}  // namespace
}  // namespace nivra

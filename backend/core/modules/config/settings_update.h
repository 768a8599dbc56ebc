// Changing some keys of the settings file without losing anything else the
// user wrote in it: every other key, its spelling, the comments, the blank
// lines and the order stay byte for byte. Only the text of each changed value
// is replaced; a key that is not there yet gets a line of its own near the
// top, before any table, where it belongs to the top table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "backend/base/error.h"

namespace nivra::config {

struct TopLevelValue {
  // As it is written when the key is new.
  std::string_view key;
  // The value in TOML, such as "10" or "true".
  std::string text;
  // The node that `table`, parsed from the same text, holds for the key; null
  // when the key is absent.
  const toml::node* existing = nullptr;
};

// `text` with each value replaced or added. The nodes were parsed from
// `text` after EncodeUnclassified, which keeps every line, and every line's
// ASCII start, where they were, so their positions hold in `text` too.
Result<std::string> SetTopLevelValues(std::string_view text, std::span<const TopLevelValue> values);

}  // namespace nivra::config

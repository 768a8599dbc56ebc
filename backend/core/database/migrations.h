// The schema's migrations, compiled into the program and applied in order at
// every open. The database keeps no record of them: each script is written to
// be run again and again.
#pragma once

#include <span>
#include <string_view>

namespace nivra::database {

struct Migration {
  std::string_view name;
  std::string_view script;
};

std::span<const Migration> Migrations();

}  // namespace nivra::database

#include "backend/core/database/migrations.h"

#include <array>

namespace nivra::embedded {
extern const std::string_view kInitialSchema;
}  // namespace nivra::embedded

namespace nivra::database {

std::span<const Migration> Migrations() {
  static const std::array<Migration, 1> kMigrations{{
      {"001_initial_schema", embedded::kInitialSchema},
  }};
  return kMigrations;
}

}  // namespace nivra::database

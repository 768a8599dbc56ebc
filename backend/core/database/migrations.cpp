/*
 * Hands out the schema scripts as one fixed list, whose order is the order of application; the
 * initial schema has to stay first, since callers take front() for it.
 */
#include "backend/core/database/migrations.h"

#include <array>

namespace nivra::embedded {
extern const std::string_view kInitialSchema;
extern const std::string_view kFolderFileCounts;
}  // namespace nivra::embedded

namespace nivra::database {

std::span<const Migration> Migrations() {
  static const std::array<Migration, 2> kMigrations{{
      {"001_initial_schema", embedded::kInitialSchema},
      {"002_folder_file_counts", embedded::kFolderFileCounts},
  }};
  return kMigrations;
}

}  // namespace nivra::database

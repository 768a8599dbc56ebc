/*
 * Looks the top-level folder up and inserts it only when the query finds no row, using one
 * acquired connection throughout.
 */
#include "backend/app/default_folder.h"

namespace nivra::app {

Result<std::int64_t> EnsureDefaultFolder(database::DB& db) {
  auto conn = db.Acquire();
  if (!conn) return Fail(conn.error());
  // The name here has to match kDefaultFolderName, which the insert uses, or an inserted folder
  // would not be found again.
  auto existing = conn->QueryInt64("SELECT id FROM folders WHERE name = 'Received Files' AND parent_id IS NULL");
  if (existing) return *existing;
  if (existing.error() != database::ErrNoRows) return Fail(existing.error());
  if (auto inserted = conn->Exec(
          "INSERT INTO folders (name, parent_id, created_at, updated_at) VALUES (?, NULL, datetime('now'), "
          "datetime('now'))",
          {kDefaultFolderName});
      !inserted) {
    return Fail(inserted.error());
  }
  return conn->LastInsertRowId();
}

}  // namespace nivra::app

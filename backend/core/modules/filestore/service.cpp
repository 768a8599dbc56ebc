#include "backend/core/modules/filestore/service_impl.h"

#include "backend/core/modules/auth/authutils/path.h"

namespace nivra::filestore {

std::shared_ptr<Service> NewService(std::shared_ptr<platform::AppContext> ctx, std::shared_ptr<database::DB> db,
                                    std::shared_ptr<const authutils::DatabaseKey> key, Dependencies deps) {
  // Without a secret for the chunk values nothing can be viewed; storing,
  // listing and export go on.
  auto checkKey = filestoreutils::CheckKey::New();
  if (!checkKey) log.Error("cannot make the viewing key: %v", checkKey.error());
  return std::make_shared<service>(std::move(ctx), std::move(db), std::move(key), authutils::GetNVaultPath(),
                                   checkKey ? std::make_shared<ContentChecks>(std::move(*checkKey)) : nullptr,
                                   std::move(deps));
}

}  // namespace nivra::filestore

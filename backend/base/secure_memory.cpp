/*
 * Wipes through explicit_bzero; null or zero size does nothing.
 */
#include "backend/base/secure_memory.h"

#include <string.h>

namespace nivra {

void SecureZeroMemory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

}  // namespace nivra

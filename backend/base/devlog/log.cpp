#include "backend/base/devlog/log.h"

namespace nivra::devlog {

void Log(std::string_view, std::string_view, std::initializer_list<LogArg>) {}

}  // namespace nivra::devlog

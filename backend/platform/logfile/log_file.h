// The log's file: nivra.log in one owner-only directory, kept small by
// renaming it to nivra.log.1 (replacing the older one) when the next line
// would take it past its limit, so that at most twice the limit is kept.
//
// Neither the directory's last level nor the files are followed when they are
// symbolic links, nor used when another user owns them: what the program says
// about its failures must not end up in a file someone else chose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "backend/base/devlog/log.h"
#include "backend/base/error.h"

namespace nivra::platform {

// Enough for days of ordinary use at info level, small enough that the log
// never matters beside the vault.
inline constexpr std::uint64_t kLogFileLimit = 1 << 20;

inline const Error ErrLogFile{"cannot open the log file"};

class LogFile final : public devlog::Output {
 public:
  // Creates `dir` (mode 0700; its parents as MakeDirectories does) and opens
  // or creates nivra.log in it (mode 0600) for appending.
  static Result<std::shared_ptr<LogFile>> Open(const std::filesystem::path& dir,
                                               std::uint64_t limit = kLogFileLimit);

  ~LogFile() override;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the line, rotating first when it would not fit. A line longer
  // than the limit is cut to it. Failures are dropped: there is nowhere left
  // to report them.
  void Write(std::string_view line) override;

 private:
  LogFile(int dir, int file, std::uint64_t size, std::uint64_t limit);
  void Rotate();

  int dir_;
  int file_;
  std::uint64_t size_;
  std::uint64_t limit_;
};

}  // namespace nivra::platform

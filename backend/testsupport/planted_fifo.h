// A FIFO planted where the program expects one of its files, for tests of
// code that must refuse it instead of waiting on it. A call that does wait
// is released by a writer that opens the FIFO and closes it again, so that a
// regression fails its test instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

namespace nivra::testsupport {

// Makes a FIFO at `path`, replacing a file that is there; false on failure.
inline bool PlantFifo(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::create_directories(path.parent_path(), ignored);
  return ::mkfifo(path.c_str(), 0600) == 0;
}

template <typename T>
struct TimedOutcome {
  bool prompt;  // returned within the patience given, without a release
  T result;
};

// Runs `call` on a thread of its own and waits up to `patience` for it. A
// call still running then is released (a reader blocked in open(2) or read(2)
// of the FIFO at `fifo` sees the end of the file) and waited for until it
// returns.
template <typename Call>
auto CallNextToFifo(const std::filesystem::path& fifo, std::chrono::seconds patience, Call call)
    -> TimedOutcome<decltype(call())> {
  auto future = std::async(std::launch::async, std::move(call));
  bool prompt = future.wait_for(patience) == std::future_status::ready;
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return {prompt, future.get()};
}

}  // namespace nivra::testsupport

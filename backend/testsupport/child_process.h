// A real program started by a test, with its standard output on a pipe.
// The process is killed and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nivra::testsupport {

class ChildProcess {
 public:
  enum class Stderr { kPassThrough, kWithStdout };

  // Starts argv[0] (looked up in PATH when it names no directory) with the
  // test's environment plus `env` ("NAME=value";
  // "NAME" alone removes the variable). Standard error is passed through, so
  // a failing child explains itself, unless it is to be read with stdout.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                        Stderr stderrMode = Stderr::kPassThrough, const std::string& workingDirectory = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The next line of standard output without its line end, or nothing when
  // the output ended or `timeout` passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  // The wait status once the process has ended within `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace nivra::testsupport

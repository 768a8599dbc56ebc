// nivra-send: sends files to a Nivra desktop over the local network, as a
// phone would, so the receiver can be used and tested from a shell.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "tools/nivra-send/sender.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const nivra::send::Environment env{
      .out = std::cout, .err = std::cerr, .progress = ::isatty(STDERR_FILENO) == 1, .handleSignals = true, .timeouts = {}};
  return nivra::send::Main(args, env);
}

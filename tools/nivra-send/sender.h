// The whole run of nivra-send: describe the files, reach the receiver, get a
// session and an accepted batch, upload every file, and tell what happened.
#pragma once

#include <chrono>
#include <ostream>
#include <span>
#include <string_view>

#include "tools/nivra-send/connection.h"
#include "tools/nivra-send/options.h"

namespace nivra::send {

enum ExitStatus : int {
  kExitStored = 0,      // every file stored
  kExitSomeFailed = 1,  // some file not stored, or the run was interrupted
  kExitUsage = 2,
  kExitConnection = 3,  // connection, TLS or fingerprint failure
  kExitRefused = 4,     // registration or batch refused by the receiver
};

struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds request{std::chrono::seconds(30)};
  // The receiver holds a registration up to 30 seconds for the user.
  std::chrono::milliseconds registration{std::chrono::seconds(40)};
  // ... and a batch up to 5 minutes.
  std::chrono::milliseconds prepare{std::chrono::minutes(6)};
  // The farewell after an interruption must not keep the user waiting.
  std::chrono::milliseconds close{std::chrono::seconds(5)};
  UploadTimeouts upload;
  // A receiver short of memory for request bodies answers 503 "Server busy"
  // for a moment: a registration or an announcement is sent again after
  // this pause, up to `busyTries` times in all.
  std::chrono::milliseconds busyPause{std::chrono::seconds(1)};
  int busyTries = 10;
};

struct Environment {
  std::ostream& out;  // the results
  std::ostream& err;  // messages and the progress bar
  bool progress = false;
  // SIGINT and SIGTERM end the run and close the session on the receiver.
  bool handleSignals = true;
  Timeouts timeouts;
};

// Sends what `options` names; returns the exit status.
int Send(const Options& options, const Environment& env);

// The program: the arguments after its name in, the exit status out.
int Main(std::span<const std::string_view> args, const Environment& env);

}  // namespace nivra::send

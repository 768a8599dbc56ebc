/*
 * Runs the receiver as a child process and turns the lines it prints into state a test can query.
 * Nothing reads in the background: the wait calls and Kill pull lines on the caller's thread and
 * pass each to Take, so a getter is only as fresh as the last read. Send builds its command line
 * from the port, PIN and fingerprint of the "ready" line, so WaitReady has to succeed first.
 */
#include "backend/app/testing/receiver_run.h"

#include <csignal>
#include <sstream>

#include "backend/app/testing/vault_check.h"
#include "backend/testsupport/temp_home.h"

namespace nivra::app::testhost {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> WriteOutbox(const fs::path& outbox, const std::string& prefix, int count,
                                     std::size_t maxSize, std::mt19937& random) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    // Both bounds are inclusive, so maxSize must be at least 1. The size ends the name, as in
    // "a-0-512", and the content is computed from that name alone.
    std::size_t size = std::uniform_int_distribution<std::size_t>(1, maxSize)(random);
    std::string name = prefix + "-" + std::to_string(i) + "-" + std::to_string(size);
    testsupport::WriteFileText(outbox / name, SentContent(name));
    names.push_back(name);
  }
  return names;
}

ReceiverRun::ReceiverRun(const std::vector<std::string>& hostArgs, const std::vector<std::string>& env)
    : host_(hostArgs, env) {}

void ReceiverRun::Take(const std::string& line) {
  std::istringstream fields(line);
  std::string word;
  fields >> word;
  if (word == "unlocked") {
    unlocked_ = true;
  } else if (word == "ready") {
    fields >> port_ >> pin_ >> fingerprint_;
  } else if (word == "received") {
    // Takes the rest of the line, since >> would cut a name at its first space: "received a b.txt"
    // gives "a b.txt".
    received_.insert(line.substr(word.size() + 1));
  } else if (word == "writing") {
    writing_ = true;
  } else if (word == "changed") {
    changed_ = true;
  } else if (word == "change-failed") {
    changeFailure_ = line.substr(word.size());
  } else if (word == "deleted") {
    std::size_t count = 0;
    fields >> count;
    // Set even for "deleted 0", which keeps an empty deletion apart from one that has not
    // returned.
    deleted_ = count;
  }
}

bool ReceiverRun::WaitReady(std::chrono::milliseconds timeout) {
  return WaitFor([this] { return Ready(); }, timeout);
}

// The condition is tested before each read, so one already met succeeds even with a zero timeout.
// The deadline is fixed once; a steady flow of lines cannot extend it.
bool ReceiverRun::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    auto line = host_.ReadLine(left);
    if (!line) return false;
    Take(*line);
  }
  return true;
}

void ReceiverRun::Send(const std::string& sendPath, const fs::path& outbox, int parallel) {
  std::vector<std::string> argv{sendPath, "--address", "127.0.0.1", "--port", port_, "--pin", pin_,
                                "--fingerprint", fingerprint_, "--json"};
  if (parallel > 0) argv.insert(argv.end(), {"--parallel", std::to_string(parallel)});
  argv.push_back(outbox.string());
  senders_.push_back(std::make_unique<testsupport::ChildProcess>(argv, std::vector<std::string>{},
                                                                 testsupport::ChildProcess::Stderr::kWithStdout));
}

void ReceiverRun::ReadReports(std::chrono::milliseconds period) {
  const auto deadline = Clock::now() + period;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    auto line = host_.ReadLine(left);
    if (!line) return;
    Take(*line);
  }
}

bool ReceiverRun::WaitSender(std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
  const auto deadline = Clock::now() + timeout;
  std::vector<bool> ended(senders_.size(), false);
  while (Clock::now() < deadline) {
    bool all = true;
    for (std::size_t i = 0; i < senders_.size(); ++i) {
      if (!ended[i]) ended[i] = senders_[i]->Wait(std::chrono::milliseconds(0)).has_value();
      all = all && ended[i];
    }
    if (all || stop()) return true;
    // Doubles as the pause between polls, and keeps received names current for stop.
    ReadReports(std::chrono::milliseconds(20));
  }
  return senders_.empty();
}

void ReceiverRun::Kill() {
  host_.Signal(SIGKILL);
  // Draining after the host's end also collects lines it printed just before dying.
  host_.Wait(std::chrono::seconds(10));
  while (auto line = host_.ReadLine(std::chrono::seconds(1))) Take(*line);
  senders_.clear();
}

}  // namespace nivra::app::testhost

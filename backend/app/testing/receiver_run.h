// One life of the crash host (nivra-crashhost) with a sender, as the crash
// and power-cut tests drive it: start it, wait for it to serve, send a batch
// with nivra-send, let it die, and keep what it reported before it did.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backend/testsupport/child_process.h"

namespace nivra::app::testhost {

// Writes `count` files named for SentContent into `outbox`, of 1 byte up to
// `maxSize` each, and returns their names.
std::vector<std::string> WriteOutbox(const std::filesystem::path& outbox, const std::string& prefix, int count,
                                     std::size_t maxSize, std::mt19937& random);

class ReceiverRun {
 public:
  ReceiverRun(const std::vector<std::string>& hostArgs, const std::vector<std::string>& env);

  // Reads reports until the host is ready to receive; false when it ended or
  // `timeout` passed first.
  bool WaitReady(std::chrono::milliseconds timeout);
  // Sends every file of `outbox` in one batch, `parallel` uploads at once
  // (0: nivra-send's default); a second call sends another batch at the
  // same time, from a sender of its own.
  void Send(const std::string& sendPath, const std::filesystem::path& outbox, int parallel = 0);
  // Reads reports until `done` says so; false when the host ended or
  // `timeout` passed first.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Reads the reports that come within `period`.
  void ReadReports(std::chrono::milliseconds period);
  // Reads reports until every sender has ended, `stop` says so, or `timeout`
  // passed; true unless the time ran out.
  bool WaitSender(std::chrono::milliseconds timeout, const std::function<bool()>& stop = [] { return false; });
  // SIGKILL to the host, then to the senders; reads what the host had written.
  void Kill();

  bool Unlocked() const { return unlocked_; }
  bool Ready() const { return !port_.empty(); }
  bool DeletionReturned() const { return deleted_.has_value(); }
  // The number of files the returned deletion took.
  std::size_t Deleted() const { return deleted_.value_or(0); }
  const std::set<std::string>& Received() const { return received_; }
  // The password change of --change-password has come to its writes.
  bool Writing() const { return writing_; }
  // The password change of --change-password returned success.
  bool Changed() const { return changed_; }
  // Its error text when it returned failure.
  const std::string& ChangeFailure() const { return changeFailure_; }

 private:
  void Take(const std::string& line);

  testsupport::ChildProcess host_;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> senders_;
  std::string port_, pin_, fingerprint_;
  bool unlocked_ = false;
  bool writing_ = false;
  bool changed_ = false;
  std::string changeFailure_;
  std::optional<std::size_t> deleted_;
  std::set<std::string> received_;
};

}  // namespace nivra::app::testhost

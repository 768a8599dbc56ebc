#include "tools/nivra-send/sender.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include "tools/nivra-send/batch.h"
#include "tools/nivra-send/progress.h"
#include "tools/nivra-send/protocol.h"

namespace nivra::send {
namespace {

namespace asio = boost::asio;

// What became of one file; the names are those of the JSON report.
struct FileResult {
  OutgoingFile file;
  std::string status = "not-sent";  // "stored", "failed", "skipped", "cancelled", "not-sent"
  std::optional<unsigned> httpStatus;
  std::string error;
};

// The receiver's refusals are one line of text; the line feed is not ours.
std::string AnswerText(const Response& response) {
  std::string text = response.body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return std::to_string(response.status) + (text.empty() ? "" : " " + text);
}

bool IsConnectionFailure(const Error& error) {
  return error == ErrConnect || error == ErrHandshake || error == ErrFingerprint;
}

class Sender {
 public:
  Sender(const Options& options, const Environment& env)
      : options_(options),
        env_(env),
        connection_(io_,
                    Connection::Peer{options.receiver.address, options.receiver.port, options.receiver.fingerprint},
                    env.timeouts.connect),
        progress_(env.err, env.progress) {}

  int Run() {
    if (int status = DescribeFiles(); status != kExitStored) return status;
    // Only from here on is there anything to clean up on the receiver; an
    // interruption while the files are hashed ends the program as usual.
    std::optional<asio::signal_set> signals;
    if (env_.handleSignals) {
      signals.emplace(io_, SIGINT, SIGTERM);
      WaitForSignal(*signals);
    }
    const int status = Transfer();
    Report(status);
    return status;
  }

 private:
  // 1. Every path becomes a described file, or the run ends before any
  //    connection is made.
  int DescribeFiles() {
    auto paths = CollectFiles(options_.paths);
    if (!paths) return Usage(paths.error().Text());
    for (const auto& path : *paths) {
      auto described = DescribeFile(path);
      if (!described) return Usage(described.error().Text());
      FileResult result{.file = std::move(*described), .status = "not-sent", .httpStatus = std::nullopt, .error = {}};
      // The receiver refuses a whole batch that announces an empty file.
      if (result.file.size == 0) {
        result.status = "skipped";
        result.error = "empty files cannot be sent";
        env_.err << "nivra-send: skipping empty file " << path.string() << "\n";
      } else {
        announced_.push_back(results_.size());
      }
      results_.push_back(std::move(result));
    }
    if (announced_.empty()) return Usage(results_.empty() ? "no files to send" : "every file is empty");
    return kExitStored;
  }

  int Usage(const std::string& message) {
    env_.err << "nivra-send: " << message << "\n";
    return kExitUsage;
  }

  void WaitForSignal(asio::signal_set& signals) {
    signals.async_wait([this, &signals](boost::system::error_code ec, int) {
      if (ec) return;
      // A second signal cuts the farewell to the receiver short as well.
      interrupted_ = true;
      connection_.Interrupt();
      // Each other lane's connection is closed on its own thread, at its
      // next wait for the socket.
      for (Lane& lane : lanes_) {
        asio::post(lane.io, [&lane] { lane.connection.Interrupt(); });
      }
      WaitForSignal(signals);
    });
  }

  int Transfer() {
    if (int status = Ping(); status != kExitStored) return status;
    if (int status = Register(); status != kExitStored) return status;
    // A refused batch leaves the session alone: closing it would also end
    // the desktop's receiving screen.
    if (int status = Prepare(); status != kExitStored) return interrupted_ ? Farewell(status) : status;
    return Farewell(Upload());
  }

  // Each try builds its body anew, with a fresh nonce.
  Result<Response> PostPatiently(std::string_view path, const std::function<Result<nlohmann::json>()>& makeBody,
                                 std::chrono::milliseconds timeout) {
    auto answer = connection_.Post(path, makeBody, timeout);
    for (int tries = 1; answer && answer->status == 503 && tries < env_.timeouts.busyTries && !interrupted_; ++tries) {
      std::this_thread::sleep_for(env_.timeouts.busyPause);
      answer = connection_.Post(path, makeBody, timeout);
    }
    return answer;
  }

  // 2. Whoever answers must hold the pinned certificate and speak the
  //    protocol before the user is bothered with a registration.
  int Ping() {
    auto answer = connection_.Post(kPingPath, [] { return Result<nlohmann::json>(nlohmann::json::object()); },
                                   env_.timeouts.request);
    if (!answer) return Broken(answer.error());
    if (answer->status != 200) return Broken(Error::Describe(ErrBadAnswer, "ping answered " + AnswerText(*answer)));
    return kExitStored;
  }

  // 3. The desktop's user (or its QR mode) confirms; the PIN is checked then.
  int Register() {
    env_.err << "nivra-send: waiting for the desktop to accept this sender...\n";
    auto answer = PostPatiently(
        kRegisterPath,
        [this]() -> Result<nlohmann::json> {
          auto nonce = NewNonce();
          if (!nonce) return Fail(nonce.error());
          return RegisterBody(options_.receiver.pin, *nonce);
        },
        env_.timeouts.registration);
    if (!answer) return Broken(answer.error());
    if (answer->status != 200) return Refused("registration refused: " + AnswerText(*answer));
    auto session = ParseSessionId(answer->body);
    if (!session) return Broken(session.error());
    sessionId_ = std::move(*session);
    return kExitStored;
  }

  // 4. The batch is announced and waits for the user's decision.
  int Prepare() {
    std::vector<OutgoingFile> files;
    for (std::size_t index : announced_) files.push_back(results_[index].file);
    const std::string title = options_.title.value_or(files.front().name);
    env_.err << "nivra-send: waiting for the desktop to accept " << files.size()
             << (files.size() == 1 ? " file" : " files") << "...\n";
    auto answer = PostPatiently(
        kPreparePath,
        [&]() -> Result<nlohmann::json> {
          auto nonce = NewNonce();
          if (!nonce) return Fail(nonce.error());
          return PrepareBody(title, *sessionId_, *nonce, files);
        },
        env_.timeouts.prepare);
    if (!answer) return Broken(answer.error());
    if (answer->status != 200) return Refused("batch refused: " + AnswerText(*answer));
    auto transmissions = ParseTransmissions(answer->body, files);
    if (!transmissions) return Broken(transmissions.error());
    transmissions_ = std::move(*transmissions);
    return kExitStored;
  }

  // 5. The files go out in batch order over `parallel` lanes, each a
  //    connection of its own: this thread's kept-alive one, and the others
  //    each on a thread with its own I/O context. Every lane takes the next
  //    file not yet taken. A file that fails does not stop the others; a
  //    receiver that cannot be reached, or an interruption, stops every lane
  //    from taking another.
  int Upload() {
    const std::size_t lanes = std::clamp<std::size_t>(options_.parallel, 1, announced_.size());
    std::uint64_t bytes = 0;
    for (std::size_t index : announced_) bytes += results_[index].file.size;
    progress_.StartBatch(announced_.size(), bytes, lanes > 1);
    std::vector<std::thread> threads;
    for (std::size_t n = 1; n < lanes; ++n) {
      Lane& lane = lanes_.emplace_back(options_, env_.timeouts.connect);
      threads.emplace_back([this, &lane] {
        UploadFiles(lane.connection);
        asio::post(io_, [this] { ++lanesDone_; });
      });
    }
    UploadFiles(connection_);
    {
      // The others may still be at work; signals are heard here meanwhile.
      auto busy = asio::make_work_guard(io_);
      if (io_.stopped()) io_.restart();
      while (lanesDone_ < threads.size() && io_.run_one() > 0) {
      }
    }
    for (auto& thread : threads) thread.join();
    lanes_.clear();
    lanesDone_ = 0;

    if (interrupted_) return Cancelled();
    if (unreachable_) return kExitConnection;
    for (std::size_t index : announced_) {
      if (results_[index].status != "stored") return kExitSomeFailed;
    }
    return results_.size() == announced_.size() ? kExitStored : kExitSomeFailed;
  }

  void UploadFiles(Connection& connection) {
    while (!interrupted_ && !unreachable_) {
      const std::size_t n = nextFile_++;
      if (n >= announced_.size()) return;
      FileResult& result = results_[announced_[n]];
      auto failure = UploadOne(connection, result, n + 1);
      if (!failure) continue;
      std::lock_guard lock(outputMu_);
      result.status = *failure == ErrInterrupted ? "cancelled" : "failed";
      result.error = failure->Text();
      if (*failure != ErrInterrupted) env_.err << "nivra-send: " << result.file.name << ": " << failure->Text() << "\n";
      if (IsConnectionFailure(*failure)) unreachable_ = true;
    }
  }

  // The failure that kept the file from getting an answer, if any.
  std::optional<Error> UploadOne(Connection& connection, FileResult& result, std::size_t position) {
    const OutgoingFile& file = result.file;
    auto opened = File::Open(file.path, O_RDONLY);
    if (!opened) return Error::Describe(ErrUnreadable, opened.error().Text());
    ::posix_fadvise(opened->Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::string& transmission = transmissions_.at(file.id);
    const auto track = progress_.StartFile(position, file.name, file.size);
    auto answer = connection.Put(
        [&]() -> Result<std::string> {
          auto nonce = NewNonce();
          if (!nonce) return Fail(nonce.error());
          return UploadTarget(*sessionId_, transmission, file.id, *nonce);
        },
        *opened, file.size, [this, track](std::uint64_t sent) { progress_.Update(track, sent); },
        env_.timeouts.upload);
    progress_.FinishFile(track);
    if (!answer) return answer.error();
    std::lock_guard lock(outputMu_);
    result.httpStatus = answer->status;
    if (answer->status == 200) {
      result.status = "stored";
    } else {
      result.status = "failed";
      result.error = AnswerText(*answer);
      env_.err << "nivra-send: " << file.name << " not stored: " << result.error << "\n";
    }
    return std::nullopt;
  }

  // 6. A batch with files that never got an answer stays open on the
  //    desktop; closing the session ends it there. A batch whose files all
  //    got one has ended by itself, and the receiver has already forgotten
  //    the session.
  int Farewell(int status) {
    if (!sessionId_) return status;
    bool open = interrupted_;
    for (std::size_t index : announced_) open = open || !results_[index].httpStatus;
    if (!open) return status;
    if (interrupted_) connection_.Resume();
    auto answer = connection_.Post(kClosePath, [this] { return Result<nlohmann::json>(CloseBody(*sessionId_)); },
                                   env_.timeouts.close);
    if (!answer) env_.err << "nivra-send: could not close the session: " << answer.error().Text() << "\n";
    return interrupted_ ? Cancelled() : status;
  }

  int Cancelled() {
    for (auto& result : results_) {
      if (result.status == "not-sent") result.status = "cancelled";
    }
    if (!cancelNoted_) env_.err << "nivra-send: interrupted\n";
    cancelNoted_ = true;
    return kExitSomeFailed;
  }

  int Broken(const Error& error) {
    if (error == ErrInterrupted || interrupted_) return Cancelled();
    failure_ = error.Text();
    env_.err << "nivra-send: " << error.Text() << "\n";
    return kExitConnection;
  }

  int Refused(const std::string& message) {
    failure_ = message;
    env_.err << "nivra-send: " << message << "\n";
    return kExitRefused;
  }

  void Report(int status) {
    if (options_.json) {
      nlohmann::json files = nlohmann::json::array();
      for (const auto& result : results_) {
        nlohmann::json entry = {{"id", result.file.id},
                                {"name", result.file.name},
                                {"path", result.file.path.string()},
                                {"size", result.file.size},
                                {"status", result.status},
                                {"httpStatus", nullptr}};
        if (result.httpStatus) entry["httpStatus"] = *result.httpStatus;
        if (!result.error.empty()) entry["error"] = result.error;
        files.push_back(std::move(entry));
      }
      nlohmann::json report = {{"exitStatus", status}, {"files", std::move(files)}};
      report["sessionId"] = sessionId_ ? nlohmann::json(*sessionId_) : nlohmann::json(nullptr);
      if (!failure_.empty()) report["error"] = failure_;
      env_.out << report.dump() << "\n" << std::flush;
      return;
    }
    std::size_t stored = 0;
    for (const auto& result : results_) {
      env_.out << result.status << "\t" << result.file.path.string();
      if (!result.error.empty()) env_.out << "\t" << result.error;
      env_.out << "\n";
      if (result.status == "stored") ++stored;
    }
    env_.out << stored << " of " << results_.size() << (results_.size() == 1 ? " file" : " files") << " stored\n"
             << std::flush;
  }

  // A connection of its own for uploads beside this thread's.
  struct Lane {
    Lane(const Options& options, std::chrono::milliseconds connectTimeout)
        : connection(io, Connection::Peer{options.receiver.address, options.receiver.port,
                                          options.receiver.fingerprint},
                     connectTimeout) {}
    asio::io_context io;
    Connection connection;
  };

  const Options& options_;
  const Environment& env_;
  asio::io_context io_;
  Connection connection_;
  Progress progress_;
  std::list<Lane> lanes_;  // only while the files go out
  std::size_t lanesDone_ = 0;  // on this thread only
  std::atomic<std::size_t> nextFile_{0};  // position in announced_ of the next file to take
  std::atomic<bool> unreachable_{false};
  std::mutex outputMu_;  // the error stream and the results, once uploads overlap
  std::vector<FileResult> results_;
  std::vector<std::size_t> announced_;  // indexes into results_, in batch order
  std::optional<std::string> sessionId_;
  std::map<std::string, std::string> transmissions_;
  std::string failure_;
  std::atomic<bool> interrupted_{false};
  bool cancelNoted_ = false;
};

}  // namespace

int Send(const Options& options, const Environment& env) { return Sender(options, env).Run(); }

int Main(std::span<const std::string_view> args, const Environment& env) {
  auto options = ParseArguments(args);
  if (!options) {
    env.err << "nivra-send: " << options.error().Text() << "\n" << "Try 'nivra-send --help'.\n";
    return kExitUsage;
  }
  if (options->help) {
    env.out << UsageText();
    return kExitStored;
  }
  return Send(*options, env);
}

}  // namespace nivra::send

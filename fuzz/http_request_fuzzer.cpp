// Arbitrary bytes as one connection to the receiver after its TLS handshake:
// the request parser, the body streams and the route table behind the
// request limiter, with the real registration and transfer handlers in front
// of a real vault and database. The input names the session registered for
// the round by the marker of receiver.h and the PIN is 123456; the first
// byte picks how many bytes each read gets, what the user answers when asked
// and whether the peer is local.
//
// Whatever the bytes, nothing crashes or hangs, every request the route
// table took gets exactly one well-formed answer with a status the protocol
// has, and no file appears beside the vault and the database.
#include <set>

#include "fuzz/receiver.h"

namespace {

using namespace nivra;

const std::set<unsigned> kStatuses{200, 400, 401, 403, 404, 405, 406, 408, 409, 413, 429, 500};
const std::set<std::string> kFiles{".nvault", ".nivra.db", ".nivra.db-wal", ".nivra.db-shm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t control = data[0];
  std::size_t readSize = control & 0x0F;  // 0: everything at once
  fuzz::Decisions decisions;
  decisions.confirmRegistration = (control & 0x10) != 0;
  decisions.batch = (control & 0x60) == 0x20   ? fuzz::Decisions::Batch::kAccept
                    : (control & 0x60) == 0x40 ? fuzz::Decisions::Batch::kReject
                                               : fuzz::Decisions::Batch::kNone;
  std::string_view remote = (control & 0x80) != 0 ? "127.0.0.1:40000" : "192.0.2.1:40000";

  fuzz::Round round(decisions);
  std::string input = round.WithSession(fuzz::AsText(data + 1, size - 1));
  std::string written = platform::http::ServePlainConnection(input, std::string(remote), round.Routes(), readSize);

  fuzz::Echo(written);
  fuzz::Answers answers = fuzz::ParseAnswers(written);
  FUZZ_CHECK(answers.complete);
  FUZZ_CHECK(answers.answers.size() == round.Handled());
  for (std::size_t i = 0; i < answers.answers.size(); ++i) {
    FUZZ_CHECK(kStatuses.contains(answers.answers[i].status));
    // Only the last answer may end the connection.
    if (i + 1 < answers.answers.size()) FUZZ_CHECK(answers.answers[i].keepAlive);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fuzz::ReceiverHome())) {
    if (entry.is_directory()) continue;
    FUZZ_CHECK(kFiles.contains(entry.path().filename().string()));
  }
  return 0;
}

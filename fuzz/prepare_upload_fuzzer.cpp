// The prepare-upload announcement's decoders and its check on arbitrary
// bytes: the one that decodes while parsing agrees with the tree's, within
// its limits; decoding never throws, takes every member it accepts exactly as
// sent, refuses members of the wrong kind, and the check passes only an
// announcement with a session, a nonce and complete files.
#include <algorithm>
#include <limits>

#include "backend/core/modules/transfer/models.h"
#include "backend/platform/httpserver/jsonbody/bounded_decoder.h"
#include "fuzz/support.h"

namespace {

using namespace nivra;
using nlohmann::json;

// The member as a string: absent and null are empty; nullopt for another kind.
std::optional<std::string> StringMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The decoding the handler runs, from the text as it is parsed, against the
// tree's: within its limits it accepts exactly what the tree decoder and the
// check accept, with the same values.
void CheckBoundedDecoding(std::string_view text, const json& body) {
  constexpr std::size_t kMaxFiles = 16;
  auto bounded = transfer::ParsePrepareUploadRequest(text, kMaxFiles);
  if (!bounded && (bounded.error() == transfer::ErrTooManyFiles || bounded.error() == jsonbody::ErrBeyondLimits)) {
    // Only a text with that many entries, or brackets, or a stretch that
    // long, is refused so.
    if (bounded.error() == transfer::ErrTooManyFiles) {
      FUZZ_CHECK(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) >= kMaxFiles);
    } else {
      auto brackets = std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; });
      FUZZ_CHECK(text.size() >= jsonbody::kMaxStretch || static_cast<std::size_t>(brackets) > jsonbody::kMaxDepth);
    }
    return;
  }
  bool boundedValid = bounded && bounded->Validate();
  auto tree = transfer::DecodePrepareUploadRequest(body);
  bool treeValid = tree && tree->Validate();
  FUZZ_CHECK(boundedValid == treeValid);
  if (!boundedValid) return;
  FUZZ_CHECK(bounded->Title == tree->Title && bounded->SessionID == tree->SessionID && bounded->Nonce == tree->Nonce);
  FUZZ_CHECK(bounded->Files.size() == tree->Files.size());
  for (std::size_t i = 0; i < tree->Files.size(); ++i) {
    FUZZ_CHECK(transfer::ToJson(bounded->Files[i]) == transfer::ToJson(tree->Files[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json body = json::parse(fuzz::AsText(data, size), nullptr, false);
  CheckBoundedDecoding(fuzz::AsText(data, size), body);
  auto decoded = transfer::DecodePrepareUploadRequest(body);
  if (!body.is_object()) {
    FUZZ_CHECK(!decoded.has_value());
    return 0;
  }

  // The decoder against the members themselves.
  bool malformed = false;
  auto title = StringMember(body, "title");
  auto session = StringMember(body, "sessionId");
  auto nonce = StringMember(body, "nonce");
  malformed |= !title || !session || !nonce;
  std::size_t fileCount = 0;
  if (auto files = body.find("files"); files != body.end() && !files->is_null()) {
    if (!files->is_array()) {
      malformed = true;
    } else {
      fileCount = files->size();
      for (const json& entry : *files) {
        if (!entry.is_object()) {
          malformed = true;
          continue;
        }
        for (const char* key : {"id", "fileName", "fileType", "sha256"}) malformed |= !StringMember(entry, key);
        if (auto sizeMember = entry.find("size"); sizeMember != entry.end() && !sizeMember->is_null()) {
          bool fits = sizeMember->is_number_integer() &&
                      (!sizeMember->is_number_unsigned() ||
                       sizeMember->get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
          malformed |= !fits;
        }
      }
    }
  }
  FUZZ_CHECK(decoded.has_value() == !malformed);
  if (!decoded) return 0;
  FUZZ_CHECK(decoded->Title == *title);
  FUZZ_CHECK(decoded->SessionID == *session);
  FUZZ_CHECK(decoded->Nonce == *nonce);
  FUZZ_CHECK(decoded->Files.size() == fileCount);
  bool complete = !decoded->SessionID.empty() && !decoded->Nonce.empty() && fileCount > 0;
  for (std::size_t i = 0; i < fileCount; ++i) {
    const json& entry = body["files"][i];
    const transfer::FileInfo& file = decoded->Files[i];
    FUZZ_CHECK(file.ID == *StringMember(entry, "id"));
    FUZZ_CHECK(file.FileName == *StringMember(entry, "fileName"));
    FUZZ_CHECK(file.FileType == *StringMember(entry, "fileType"));
    FUZZ_CHECK(file.SHA256 == *StringMember(entry, "sha256"));
    std::int64_t sizeValue = entry.contains("size") && !entry["size"].is_null() ? entry["size"].get<std::int64_t>() : 0;
    FUZZ_CHECK(file.Size == sizeValue);
    complete &= !file.ID.empty() && !file.FileName.empty() && file.Size != 0 && !file.SHA256.empty() &&
                !file.FileType.empty();
    // What the decoder accepted encodes back without loss.
    FUZZ_CHECK(transfer::ToJson(file)["fileName"] == file.FileName);
  }
  FUZZ_CHECK(decoded->Validate().has_value() == complete);
  return 0;
}

#include "backend/platform/mime/mime.h"

#include <magic.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace nivra::platform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// "Type/Sub ; q=1" -> "type/sub".
std::string Essence(std::string_view type) {
  return Lower(Trim(type.substr(0, type.find(';'))));
}

// A magic_t may only be used by one thread at a time, and loading the
// database into one costs about half a millisecond. Handles are therefore
// lent out from a pool that grows to the number of concurrent detections
// and lives until the process ends.
class MagicPool {
 public:
  MagicPool() = default;
  MagicPool(const MagicPool&) = delete;
  MagicPool& operator=(const MagicPool&) = delete;
  ~MagicPool() {
    for (magic_t handle : idle_) magic_close(handle);
  }

  // nullptr when libmagic or its database cannot be loaded.
  magic_t Acquire() {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      magic_t handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
    magic_t handle = magic_open(MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING);
    if (handle == nullptr) return nullptr;
    if (magic_load(handle, nullptr) != 0) {
      magic_close(handle);
      return nullptr;
    }
    return handle;
  }

  void Release(magic_t handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  }

 private:
  std::mutex mutex_;
  std::vector<magic_t> idle_;
};

MagicPool& Pool() {
  static MagicPool pool;
  return pool;
}

// libmagic's answer, "type/sub; charset=...", or empty when it has none.
std::string AskLibmagic(ByteView data) {
  MagicPool& pool = Pool();
  magic_t handle = pool.Acquire();
  if (handle == nullptr) return {};
  const char* answer = magic_buffer(handle, data.data(), data.size());
  std::string result = answer ? answer : "";
  pool.Release(handle);
  return result;
}

// Cutting a file at the detection limit can split a UTF-8 character, and
// libmagic then takes a UTF-8 text for some 8-bit code page. The incomplete
// character is left out; binary data loses at most three bytes at its end.
ByteView WithoutSplitCharacter(ByteView data) {
  std::size_t continuation = 0;
  while (continuation < 3 && continuation < data.size() &&
         (data[data.size() - 1 - continuation] & 0xC0) == 0x80) {
    ++continuation;
  }
  if (continuation == data.size()) return data;
  std::uint8_t lead = data[data.size() - 1 - continuation];
  std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 1;
  if (length > continuation + 1) return data.first(data.size() - 1 - continuation);
  return data;
}

std::string CharsetOf(std::string_view answer) {
  std::size_t semicolon = answer.find(';');
  if (semicolon == std::string_view::npos) return {};
  std::string_view params = answer.substr(semicolon + 1);
  constexpr std::string_view kKey = "charset=";
  std::size_t at = params.find(kKey);
  if (at == std::string_view::npos) return {};
  std::string_view value = params.substr(at + kKey.size());
  return std::string(Trim(value.substr(0, value.find(';'))));
}

}  // namespace

std::string DetectContentType(ByteView data) {
  bool cut = data.size() > kDetectLimit;
  data = data.first(std::min(data.size(), kDetectLimit));
  if (cut) data = WithoutSplitCharacter(data);
  if (data.empty()) return std::string(kGenericBinary);

  std::string answer = AskLibmagic(data);
  std::string essence = Essence(answer);
  if (essence.find('/') == std::string::npos) return std::string(kGenericBinary);

  const ContentType* entry = FindContentType(essence);
  std::string type = entry ? std::string(entry->type) : essence;
  if (type == kGenericBinary) return type;

  bool textual = entry ? entry->textual : type.starts_with("text/");
  std::string charset = CharsetOf(answer);
  if (textual && !charset.empty() && charset != "binary") type += "; charset=" + charset;
  return type;
}

bool ContentTypeMatches(std::string_view claimed, std::string_view detected) {
  std::string claimedEssence = Essence(claimed);
  if (claimedEssence.empty()) return false;
  if (claimedEssence == Essence(detected)) return true;
  const ContentType* entry = FindContentType(detected);
  return entry != nullptr && entry == FindContentType(claimedEssence);
}

std::optional<std::string> CanonicalExtension(std::string_view type) {
  const ContentType* entry = FindContentType(type);
  if (entry == nullptr) return std::nullopt;
  const std::string_view extension = CanonicalExtensionOf(*entry);
  return extension.empty() ? std::string() : "." + std::string(extension);
}

}  // namespace nivra::platform

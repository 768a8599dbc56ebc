#include "backend/core/modules/filestore/filestoreutils/timestamp.h"

namespace nivra::filestoreutils {
namespace {

bool Digits(std::string_view text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ToRfc3339(std::string_view stored) {
  // YYYY-MM-DD HH:MM:SS, with T accepted for the space and Z at the end.
  if (stored.size() < 19 || !Digits(stored, 0, 4) || stored[4] != '-' || !Digits(stored, 5, 2) ||
      stored[7] != '-' || !Digits(stored, 8, 2) || (stored[10] != ' ' && stored[10] != 'T') ||
      !Digits(stored, 11, 2) || stored[13] != ':' || !Digits(stored, 14, 2) || stored[16] != ':' ||
      !Digits(stored, 17, 2)) {
    return std::nullopt;
  }
  std::string_view rest = stored.substr(19);
  std::string_view fraction;
  if (!rest.empty() && rest.front() == '.') {
    std::size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return std::nullopt;
    fraction = rest.substr(0, n);
    rest.remove_prefix(n);
  }
  if (rest == "Z" || rest == "+00:00") rest = {};
  if (!rest.empty()) return std::nullopt;
  // Built in one piece: a listing converts one timestamp per file.
  std::string text;
  text.reserve(20 + fraction.size());
  text.append(stored.substr(0, 19)).append(fraction).push_back('Z');
  text[10] = 'T';
  return text;
}

}  // namespace nivra::filestoreutils

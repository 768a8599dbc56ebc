#include "backend/base/name_controls.h"

namespace nivra {
namespace {

// The length of the direction control that starts `rest`, or 0. All of them
// are three bytes in UTF-8: E2 80 8E-8F, E2 80 AA-AE, E2 81 A6-A9.
std::size_t DirectionControlAt(std::string_view rest) {
  if (rest.size() < 3 || static_cast<unsigned char>(rest[0]) != 0xE2) return 0;
  const auto second = static_cast<unsigned char>(rest[1]);
  const auto third = static_cast<unsigned char>(rest[2]);
  if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) return 3;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  return 0;
}

}  // namespace

std::string ReplaceNameControls(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back('_');
      ++i;
    } else if (std::size_t length = DirectionControlAt(name.substr(i)); length != 0) {
      out.push_back('_');
      i += length;
    } else {
      out.push_back(name[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace nivra

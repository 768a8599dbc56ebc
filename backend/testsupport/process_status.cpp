/*
 * Finds the /proc/self/status line named exactly `field` and returns its leading number, without
 * the unit: "VmRSS: 1234 kB" gives 1234. Without such a line it returns -1.
 */
#include "backend/testsupport/process_status.h"

#include <fstream>
#include <string>

namespace nivra::testsupport {

long ProcessStatusField(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

}  // namespace nivra::testsupport

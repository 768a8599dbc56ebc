// A deliberate data race, built only in the ThreadSanitizer build: its test
// passes only when the sanitizer reports the race, which shows that the
// suites of that build are instrumented and that a race among them would be
// seen.
#include <cstdio>
#include <thread>

namespace {

int shared = 0;

}  // namespace

int main() {
  std::thread writer([] { shared = 1; });
  int seen = shared;
  writer.join();
  std::printf("read %d\n", seen);
  return 0;
}

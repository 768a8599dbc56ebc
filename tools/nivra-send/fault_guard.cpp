/*
 * Keeps a process-wide table of guarded address ranges, which a SIGBUS handler searches for the
 * faulting address. A guard claims an entry when built, publishes its range there and withdraws it
 * when destroyed. The handler shares entries with the guards through atomics alone, so it takes no
 * lock. The mark it leaves stays in the entry for the owner to read after the access has finished.
 */
#include "tools/nivra-send/fault_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace nivra::send {
namespace {

struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};

// One slot for each upload that may run at once, and room to spare.
constexpr int kSlots = 64;
Slot slots[kSlots];
std::uintptr_t pageSize = 4096;
struct sigaction previous {};

void OnBus(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
    // The range is half-open, so an idle slot, with both bounds 0, matches no address.
    if (address < begin || address >= end) continue;
    // Zeros where the file has gone; the faulting read then finishes.
    void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
    // MAP_FIXED replaces just the page that faulted: with 4096-byte pages, a fault at 0x7012a4
    // remaps 0x701000. Another missing page raises its own signal.
    if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
    slot.faulted.store(true, std::memory_order_release);
    return;
  }
  // Not ours: whoever handled it before does, or the default ends the
  // process when the faulting instruction runs again.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) pageSize = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    // SA_SIGINFO is what gives the handler the faulting address.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
  });
}

}  // namespace

FaultGuard::FaultGuard(const void* begin, std::size_t length) {
  Install();
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // Clears the last holder's mark before the range is visible, so a fault in the new range can't
    // be erased.
    slots[i].faulted.store(false, std::memory_order_relaxed);
    slots[i].begin.store(start, std::memory_order_release);
    // Until this store end is 0 and nothing matches, so the handler never pairs the new begin with
    // an old end.
    slots[i].end.store(start + length, std::memory_order_release);
    slot_ = i;
    return;
  }
}

// Must run before the range is unmapped; otherwise the handler could put zeros over whatever is
// mapped there next. The slot is released last, so these stores can't wipe a new holder's range.
FaultGuard::~FaultGuard() {
  if (slot_ < 0) return;
  Slot& slot = slots[slot_];
  slot.end.store(0, std::memory_order_release);
  slot.begin.store(0, std::memory_order_release);
  slot.taken.store(false, std::memory_order_release);
}

bool FaultGuard::Faulted() const { return slot_ >= 0 && slots[slot_].faulted.load(std::memory_order_acquire); }

}  // namespace nivra::send

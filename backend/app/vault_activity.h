// The vault work in flight through the facade: exports and deletions, each
// held for the length of its call. A password change refuses to overlap it,
// and a lock that comes by itself waits for it to end. Uploads are the
// transfer service's to tell (a batch still going).
#pragma once

#include <atomic>

namespace nivra::app {

class VaultActivity {
 public:
  // Counts one piece of work until it goes away.
  class Scope {
   public:
    explicit Scope(VaultActivity& activity) : activity_(&activity) { activity_->running_.fetch_add(1); }
    ~Scope() {
      if (activity_ != nullptr) activity_->running_.fetch_sub(1);
    }
    Scope(Scope&& other) noexcept : activity_(other.activity_) { other.activity_ = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;

   private:
    VaultActivity* activity_;
  };

  Scope Enter() { return Scope(*this); }
  bool Busy() const { return running_.load() > 0; }

 private:
  std::atomic<int> running_{0};
};

}  // namespace nivra::app

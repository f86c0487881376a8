// What notification targets received, one entry per delivery in the order they came, kept
// under a lock of its own so the test can wait for a number of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace krv::test {

template <typename Entry>
class Received {
public:
  void Add(Entry entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  // The entries once there are `count` of them, or those that came within `ms`.
  std::vector<Entry> WaitFor(std::size_t count, int ms = 10000) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return entries_.size() >= count; });
    return entries_;
  }
  std::vector<Entry> All() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

} // namespace krv::test

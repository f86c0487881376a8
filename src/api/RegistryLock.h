// The registry's lock. Lookups, which every export makes, take one of several shards, chosen by
// the calling thread, so calls on different handles from different threads do not queue on one
// lock; opens and closes, which change the registry, take every shard.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <mutex>

namespace krv {

class RegistryLock {
public:
  RegistryLock() = default;
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

  // For reading the registry. Recursive, also inside an exclusive hold of the same thread.
  void EnterShared() { ShardOfThisThread().Lock(); }
  void LeaveShared() { ShardOfThisThread().Unlock(); }
  // For changing it: every shard, always in the same order.
  void Enter() {
    for (Shard& shard : shards_) shard.Lock();
  }
  void Leave() {
    for (std::size_t i = kShards; i-- > 0;) shards_[i].Unlock();
  }

private:
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    std::recursive_mutex mutex;
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }
  };
  Shard& ShardOfThisThread() { return shards_[platform::CurrentThreadId() % kShards]; }

  Shard shards_[kShards];
};

// Holds the registry lock for one scope, shared or exclusive.
class RegistryReadGuard {
public:
  explicit RegistryReadGuard(RegistryLock& lock) : lock_(lock) { lock_.EnterShared(); }
  ~RegistryReadGuard() { lock_.LeaveShared(); }
  RegistryReadGuard(const RegistryReadGuard&) = delete;
  RegistryReadGuard& operator=(const RegistryReadGuard&) = delete;

private:
  RegistryLock& lock_;
};

class RegistryWriteGuard {
public:
  explicit RegistryWriteGuard(RegistryLock& lock) : lock_(lock) { lock_.Enter(); }
  ~RegistryWriteGuard() { lock_.Leave(); }
  RegistryWriteGuard(const RegistryWriteGuard&) = delete;
  RegistryWriteGuard& operator=(const RegistryWriteGuard&) = delete;

private:
  RegistryLock& lock_;
};

} // namespace krv

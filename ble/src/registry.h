#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace solvane::ble {

// The running hosts, scans or links by the JVM's ids. The lock is held only to look up, insert or
// remove; nothing else is done under it.
template <class T>
class Registry {
 public:
  // Puts `object` under `id` and returns the entry it replaced, if any.
  std::shared_ptr<T> put(std::int64_t id, std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[id];
    std::swap(slot, object);
    return object;
  }

  std::shared_ptr<T> find(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> take(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    auto object = std::move(it->second);
    entries_.erase(it);
    return object;
  }

  // Removes the entry only while it is still `object` (it may have been replaced meanwhile).
  void remove(std::int64_t id, const T* object) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.get() == object) entries_.erase(it);
  }

  std::vector<std::shared_ptr<T>> takeAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<T>> all;
    for (auto& [id, object] : entries_) all.push_back(std::move(object));
    entries_.clear();
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::shared_ptr<T>> entries_;
};

}  // namespace solvane::ble

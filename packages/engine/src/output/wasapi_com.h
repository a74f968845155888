#pragma once

#include <objbase.h>
#include <wrl/client.h>

namespace solvane::wasapi {

using Microsoft::WRL::ComPtr;

// COM for the calling thread in the multithreaded apartment, for as long as this lives. A thread
// that already joined another apartment keeps it (COM still works there) and is not left.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  const HRESULT result_;
};

// Memory the system handed out with CoTaskMemAlloc (mix formats, endpoint ids).
template <class T>
class TaskMemory {
 public:
  TaskMemory() = default;
  ~TaskMemory() { CoTaskMemFree(pointer_); }
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;

  T** out() { return &pointer_; }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace solvane::wasapi

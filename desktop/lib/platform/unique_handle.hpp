// A Windows kernel object handle owned by one object and closed with it. Windows only.
#pragma once

#include <windows.h>

#include <utility>

namespace halvane::platform {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  // Some calls answer null on failure, others INVALID_HANDLE_VALUE: neither is a handle.
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  void reset(HANDLE handle = nullptr) noexcept {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

  // Closes now and reports whether CloseHandle succeeded (GetLastError() tells why not).
  bool close_checked() noexcept { return ::CloseHandle(release()) != 0; }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace halvane::platform

// A POSIX file descriptor owned by one object and closed with it.
#pragma once

#include <unistd.h>

#include <utility>

namespace halvane::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Closes the descriptor held so far and takes `fd` instead. The result of close() is the
  // caller's to ask for through close_checked() where it matters.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Gives the descriptor up to the caller (to an owner that closes it itself), holding none.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes now and reports close()'s own result (0, or -1 with errno set).
  int close_checked() noexcept { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

}  // namespace halvane::platform

// An open file descriptor with one owner, and how many of them a step may
// keep open at once.
#pragma once

#include <cstddef>

namespace kelpie {

/// An open descriptor, closed when it goes away unless released.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives the descriptor up to the caller, who closes it.
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

/// The descriptors a process leaves free for everything but the ones a
/// step keeps open (its log, lock, journal, the files it writes, children).
inline constexpr std::size_t kDescriptorReserve = 256;

/// How many descriptors a step may keep open at once, at most `wanted`:
/// the soft limit of open files less kDescriptorReserve. Where that gives
/// fewer than `wanted` the soft limit is raised first, as far as the hard
/// limit allows.
std::size_t DescriptorBudget(std::size_t wanted);

}  // namespace kelpie

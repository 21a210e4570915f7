// Descriptors closed together.
//
// A unit of work that reads and writes many small files (a group of rmail
// jobs: each job's execute file and data file read, its netmail packet
// written) gives their descriptors to the run's batch instead of closing
// each: the batch closes them in runs of consecutive numbers, one
// close_range each (the lowest free number is what the next open gets, so
// the descriptors of one group mostly follow each other).
//
// Only descriptors whose close tells the caller nothing it needs go here:
// files read whole, and files written whole without a sync that the unit's
// commit makes durable (its fsync or syncfs reports a write that failed).
// The batch closes everything it holds once it holds kLimit, when asked,
// and when it goes. All descriptors given are opened with O_CLOEXEC, so no
// child program inherits one meanwhile.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace kelpie {

class DescriptorBatch {
 public:
  /// At most this many are held open.
  static constexpr std::size_t kLimit = 128;

  DescriptorBatch() = default;
  DescriptorBatch(const DescriptorBatch&) = delete;
  DescriptorBatch& operator=(const DescriptorBatch&) = delete;
  DescriptorBatch(DescriptorBatch&& other) noexcept : descriptors_(std::move(other.descriptors_)) {
    other.descriptors_.clear();
  }
  DescriptorBatch& operator=(DescriptorBatch&& other) noexcept {
    if (this != &other) {
      CloseAll();
      descriptors_ = std::move(other.descriptors_);
      other.descriptors_.clear();
    }
    return *this;
  }
  ~DescriptorBatch() { CloseAll(); }

  /// Takes the open descriptor `fd` over, to close it later (a negative one
  /// is ignored). Closes all it holds first when it holds kLimit.
  void Add(int fd);
  /// Closes every descriptor held.
  void CloseAll();
  std::size_t size() const { return descriptors_.size(); }

 private:
  std::vector<int> descriptors_;
};

}  // namespace kelpie

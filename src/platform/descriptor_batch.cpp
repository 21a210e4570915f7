/*
 * Holds descriptors up to a limit, then sorts them so that neighbouring numbers can be closed with
 * one system call.
 */
#include "platform/descriptor_batch.h"

#include <unistd.h>

#include <algorithm>

namespace kelpie {

void DescriptorBatch::Add(int fd) {
  if (fd < 0) return;
  if (descriptors_.size() >= kLimit) CloseAll();
  descriptors_.push_back(fd);
}

void DescriptorBatch::CloseAll() {
  std::sort(descriptors_.begin(), descriptors_.end());
  std::size_t first = 0;
  while (first < descriptors_.size()) {
    std::size_t last = first;
    // Held 7, 5, 9, 6 sort to 5, 6, 7, 9: one close_range covers 5 to 7, and 9, a run of one, gets
    // a plain close.
    while (last + 1 < descriptors_.size() && descriptors_[last + 1] == descriptors_[last] + 1)
      ++last;
    auto low = static_cast<unsigned>(descriptors_[first]);
    auto high = static_cast<unsigned>(descriptors_[last]);
    // A kernel without close_range closes them one by one.
    if (first == last || ::close_range(low, high, 0) != 0)
      for (std::size_t i = first; i <= last; ++i) (void)::close(descriptors_[i]);
    first = last + 1;
  }
  descriptors_.clear();
}

}  // namespace kelpie

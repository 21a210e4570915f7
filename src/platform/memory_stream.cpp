#include "platform/memory_stream.h"

#include <cstdlib>

namespace kelpie {

MemoryStream::MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {}

MemoryStream::~MemoryStream() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(buffer_);
}

std::string MemoryStream::Take(bool& ok) {
  ok = false;
  if (stream_ == nullptr) return std::string();
  bool failed = std::ferror(stream_) != 0;
  int closed = std::fclose(stream_);
  stream_ = nullptr;
  std::string bytes;
  if (!failed && closed == 0 && buffer_ != nullptr) {
    bytes.assign(buffer_, size_);
    ok = true;
  }
  std::free(buffer_);
  buffer_ = nullptr;
  size_ = 0;
  return bytes;
}

}  // namespace kelpie

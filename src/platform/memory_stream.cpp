/*
 * Collects what is printed to a stdio stream in a string, using fopencookie. The cookie is the
 * address of bytes_, so that member must outlive the stream.
 */
#include "platform/memory_stream.h"

#include <sys/types.h>

#include <utility>

namespace kelpie {
namespace {

// The stream's writes append to the string it was opened on.
ssize_t AppendToString(void* cookie, const char* bytes, std::size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

MemoryStream::MemoryStream() {
  cookie_io_functions_t functions{};
  functions.write = AppendToString;
  stream_ = fopencookie(&bytes_, "w", functions);
}

MemoryStream::~MemoryStream() {
  if (stream_ != nullptr) std::fclose(stream_);
}

std::string MemoryStream::Take(bool& ok) {
  ok = false;
  if (stream_ == nullptr) return std::string();
  bool failed = std::ferror(stream_) != 0;
  // Closing flushes the last buffered bytes into bytes_, so it must precede the move below; ferror
  // had to be read before it.
  int closed = std::fclose(stream_);
  stream_ = nullptr;
  std::string bytes = std::move(bytes_);
  bytes_.clear();
  if (failed || closed != 0) return std::string();
  ok = true;
  return bytes;
}

}  // namespace kelpie

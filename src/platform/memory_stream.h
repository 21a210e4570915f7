// A stdio stream that writes into memory, for writers that print to a
// FILE* when the bytes must be looked at before they go to their file.
#pragma once

#include <cstdio>
#include <string>

namespace kelpie {

class MemoryStream {
 public:
  MemoryStream();
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream();

  /// The stream; null when it could not be made.
  std::FILE* stream() const { return stream_; }
  /// Closes the stream and gives what was written (empty when the stream
  /// could not be made or a write failed; `ok` tells which).
  std::string Take(bool& ok);

 private:
  std::FILE* stream_ = nullptr;
  std::string bytes_;
};

}  // namespace kelpie

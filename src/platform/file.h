// RAII handle for C stdio streams.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace kelpie {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept {
    if (file) std::fclose(file);
  }
};

/// An open stdio stream, closed when the handle goes away.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

/// fopen into a handle; an empty handle when the file cannot be opened.
inline FileHandle OpenFile(const std::string& path, const char* mode) {
  return FileHandle(std::fopen(path.c_str(), mode));
}

}  // namespace kelpie

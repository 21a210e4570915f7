#include "platform/atomic_file.h"

#include <unistd.h>

#include <cstdio>

namespace kelpie {

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : finalPath_(std::move(other.finalPath_)),
      tempPath_(std::move(other.tempPath_)),
      file_(std::move(other.file_)),
      failed_(other.failed_) {
  other.tempPath_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    finalPath_ = std::move(other.finalPath_);
    tempPath_ = std::move(other.tempPath_);
    file_ = std::move(other.file_);
    failed_ = other.failed_;
    other.tempPath_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(std::string finalPath) {
  Discard();
  finalPath_ = std::move(finalPath);
  tempPath_ = finalPath_ + ".tmp";
  failed_ = false;
  file_.reset(std::fopen(tempPath_.c_str(), "wb"));
  if (!file_) {
    tempPath_.clear();
    return false;
  }
  return true;
}

bool AtomicFile::Write(std::string_view bytes) {
  if (!file_) return false;
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    failed_ = true;
    return false;
  }
  return true;
}

bool AtomicFile::Commit() {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
  if (ok && ::fsync(fileno(file_.get())) != 0) ok = false;
  std::FILE* raw = file_.release();
  if (std::fclose(raw) != 0) ok = false;
  if (ok && std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(tempPath_.c_str());
  }
  tempPath_.clear();
  return ok;
}

void AtomicFile::Discard() {
  file_.reset();
  if (!tempPath_.empty()) {
    std::remove(tempPath_.c_str());
    tempPath_.clear();
  }
}

}  // namespace kelpie

#include "core/log.h"

#include <cstdarg>

#include "core/log_text.h"
#include "core/text.h"

namespace kelpie {

void Log::operator()(int level, const char* format, ...) {
  if (level > debugLevel) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatArguments(format, args);
  va_end(args);

  // Control bytes never reach the log as they are: only the line feeds the
  // format itself begins with stay (see core/log_text.h).
  std::size_t ownLineFeeds = 0;
  while (format[ownLineFeeds] == '\n' && ownLineFeeds < message.size()) ++ownLineFeeds;
  Write(std::move(message), ownLineFeeds);
}

void Log::Line(int level, std::string_view text) {
  if (level > debugLevel) return;
  // "%s" writes the text up to its NUL.
  Write(std::string(CutAtNul(text)), 0);
}

void Log::Write(std::string message, std::size_t ownLineFeeds) {
  std::string_view rest = std::string_view(message).substr(ownLineFeeds);
  for (char c : rest) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      message = message.substr(0, ownLineFeeds) + EscapeControlBytes(rest);
      break;
    }
  }

  // A write error on either stream is ignored: the log never stops a run.
  // The line and its newline in one write: standard error is unbuffered.
  message.push_back('\n');
  if (holds_ > 0) {
    held_ += message;
    if (held_.size() >= kHeldBlock) WriteHeld();
  } else {
    WriteOut(message);
  }
  message.pop_back();
  if (remember) lines.push_back(std::move(message));
}

bool Log::OpenFile(const std::string& path) {
  file_.reset(std::fopen(path.c_str(), "a+"));
  return static_cast<bool>(file_);
}

void Log::WriteOut(std::string_view text) {
  if (toStandardError) std::fwrite(text.data(), 1, text.size(), stderr);
  if (file_) {
    std::fwrite(text.data(), 1, text.size(), file_.get());
    std::fflush(file_.get());
  }
}

void Log::WriteHeld() {
  if (held_.empty()) return;
  WriteOut(held_);
  held_.clear();
}

void Log::Release() {
  if (holds_ > 0 && --holds_ == 0) WriteHeld();
}

int Log::Suspend() {
  WriteHeld();
  int holds = holds_;
  holds_ = 0;
  return holds;
}

void Log::CloseFile() {
  WriteHeld();
  file_.reset();
}

}  // namespace kelpie

#include "uucp_input/own_files.h"

#include <cstdio>

#include "core/gateway.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

constexpr std::size_t kSequenceDigits = 4;

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// At most four hex digits, then the end or a ".".
bool IsSequenceTail(std::string_view tail) {
  std::size_t digits = 0;
  while (digits < tail.size() && IsHexDigit(tail[digits])) ++digits;
  return digits <= kSequenceDigits && (digits == tail.size() || tail[digits] == '.');
}

}  // namespace

bool HasOwnNamePrefix(const Gateway& gateway, std::string_view name) {
  const std::string& node = gateway.settings.Nodename;
  for (std::string_view kind : {"D.", "X."}) {
    std::string prefix = std::string(kind) + node;
    if (StartsWithNoCase(name, prefix) && IsSequenceTail(name.substr(prefix.size()))) return true;
  }
  // Short names: {seq}.DAT.
  if (name.size() >= kSequenceDigits + 4 &&
      StartsWithNoCase(name.substr(kSequenceDigits), ".DAT")) {
    std::string_view rest = name.substr(kSequenceDigits + 4);
    bool digits = true;
    for (char c : name.substr(0, kSequenceDigits)) digits = digits && IsHexDigit(c);
    if (digits && (rest.empty() || rest.front() == '.')) return true;
  }
  return false;
}

OwnOutgoingFiles::OwnOutgoingFiles(const Gateway& gateway, std::string_view systemName)
    : gateway_(gateway),
      systemName_(systemName),
      commandFile_(CommandFilePath(gateway, systemName)) {
  Refresh();
}

void OwnOutgoingFiles::RefreshAfterAppends() {
  const DeferredSyncSet& unit = gateway_.deferredSync;
  if (unit.Deferring() && unit.appendsMade() == appendsSeen_) return;
  Refresh();
}

void OwnOutgoingFiles::Refresh() {
  appendsSeen_ = gateway_.deferredSync.appendsMade();
  std::optional<std::int64_t> size = FileSize(commandFile_);
  if (!size || *size == readUpTo_) return;
  if (*size < readUpTo_) {
    listed_.clear();
    readUpTo_ = 0;
  }
  FileHandle file = OpenFile(commandFile_, "rb");
  if (!file || std::fseek(file.get(), static_cast<long>(readUpTo_), SEEK_SET) != 0) return;
  std::string line;
  int c;
  while ((c = std::getc(file.get())) != EOF) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    readUpTo_ += static_cast<std::int64_t>(line.size()) + 1;
    // "S <local name> <remote name> uucp - <local name> 0666"
    CutAtLineEnd(line);
    std::size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string::npos) break;
      std::size_t end = line.find(' ', pos);
      std::string word = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (field == 0 && word != "S") break;
      if (field > 0) listed_.insert(std::move(word));
      pos = end;
    }
    line.clear();
  }
  // A last line without its line feed is read again once it is whole.
}

bool OwnOutgoingFiles::Names(std::string_view name) const {
  // A file queued in the unit of work not yet committed is the gateway's
  // own too, though its send line is not there yet.
  return HasOwnNamePrefix(gateway_, name) || listed_.contains(std::string(name)) ||
         gateway_.deferredSync.WillName(SpoolFilePath(gateway_, systemName_, name));
}

}  // namespace kelpie

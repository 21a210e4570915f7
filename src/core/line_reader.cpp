#include "core/line_reader.h"

namespace kelpie {
namespace {

bool IsWordSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

int LineReader::Get() {
  int c = EOF;
  if (stream_ != nullptr)
    c = std::getc(stream_);
  else if (offset_ < bytes_.size())
    c = static_cast<unsigned char>(bytes_[offset_]);
  if (c != EOF) ++offset_;
  return c;
}

void LineReader::Unget(int c) {
  if (c == EOF) return;
  if (stream_ != nullptr) std::ungetc(c, stream_);
  --offset_;
}

PieceEnd LineReader::Read(const PieceRule& rule, std::string& piece) {
  piece.clear();
  if (textEnded_) return PieceEnd::kTextEnd;
  auto finish = [&](PieceEnd end) {
    if (rule.nul == PieceRule::Nul::kCutsPiece) {
      std::size_t nul = piece.find('\0');
      if (nul != std::string::npos) piece.resize(nul);
    }
    return end;
  };
  const bool endTakenAlong = rule.boundKind == PieceRule::Bound::kBeforeLineEnd;
  const bool dropLineFeeds = rule.dropLineFeeds && rule.lineEnd != '\n';
  bool dropping = false;  // the rest of an over-long line
  // Takes one byte (EOF at the end of the input); true when the piece
  // ended there, with `end` telling how.
  auto take = [&](int c, PieceEnd& end) {
    if (c == EOF) {
      end = finish(PieceEnd::kEndOfInput);
      return true;
    }
    char byte = static_cast<char>(c);
    if (dropLineFeeds && byte == '\n') return false;
    const bool full = piece.size() >= rule.bound;
    if (byte == rule.lineEnd && (dropping || !full || endTakenAlong)) {
      if (rule.keepLineEnd && !dropping) piece.push_back(byte);
      end = finish(PieceEnd::kLineEnd);
      return true;
    }
    if (byte == '\0' && rule.nul == PieceRule::Nul::kEndsText) {
      textEnded_ = true;
      end = finish(PieceEnd::kTextEnd);
      return true;
    }
    if (dropping) return false;
    if (full) {
      switch (rule.longLine) {
        case PieceRule::LongLine::kNextPiece:
          Unget(c);
          end = finish(PieceEnd::kCut);
          return true;
        case PieceRule::LongLine::kTooLong:
          end = finish(PieceEnd::kTooLong);
          return true;
        case PieceRule::LongLine::kRestDropped:
          dropping = true;
          return false;
      }
    }
    piece.push_back(byte);
    return false;
  };
  PieceEnd end = PieceEnd::kEndOfInput;
  if (stream_ != nullptr) {
    while (!take(Get(), end)) {
    }
    return end;
  }
  // From memory: a run of ordinary bytes (no line end, NUL or dropped line
  // feed) goes into the piece, or is dropped, whole; the byte after it is
  // taken one by one.
  const char* bytes = bytes_.data();
  const std::size_t size = bytes_.size();
  for (;;) {
    std::size_t run = offset_;
    while (run < size) {
      char b = bytes[run];
      if (b == rule.lineEnd || b == '\0' || (dropLineFeeds && b == '\n')) break;
      ++run;
    }
    if (dropping) {
      offset_ = run;
    } else {
      std::size_t room = piece.size() < rule.bound ? rule.bound - piece.size() : 0;
      std::size_t count = run - offset_ < room ? run - offset_ : room;
      piece.append(bytes + offset_, count);
      offset_ += count;
    }
    if (take(Get(), end)) return end;
  }
}

bool LineReader::ReadPiece(const PieceRule& rule, std::string& piece, PieceEnd* end) {
  std::size_t before = offset_;
  PieceEnd how = Read(rule, piece);
  if (end != nullptr) *end = how;
  return offset_ > before && !(how == PieceEnd::kTextEnd && piece.empty());
}

bool LineReader::ReadWord(std::size_t capacity, std::string& word) {
  word.clear();
  int c;
  while ((c = Get()) != EOF && IsWordSpace(c)) {
  }
  if (c == EOF) return false;
  do {
    if (word.size() < capacity) word.push_back(static_cast<char>(c));
  } while ((c = Get()) != EOF && !IsWordSpace(c));
  return true;
}

void LineReader::SkipText() {
  int c;
  while ((c = Get()) != EOF && c != '\0') {
  }
  textEnded_ = true;
}

}  // namespace kelpie

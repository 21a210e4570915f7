/*
 * Splits a stream or a block of memory into pieces and words, with the end of a line, the end of
 * the text and over-long lines settled by a PieceRule. Both sources go through Get, which moves
 * offset_ forward for each byte; ReadPiece compares that count before and after Read to tell
 * whether anything was consumed. Memory has a faster path, TakeOrdinaryRun, which must stop at
 * each byte that Read treats specially. Once textEnded_ is set, by a NUL or by SkipText, Read
 * returns an empty piece and consumes nothing.
 */
#include "core/line_reader.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"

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

// Needs a source in memory and a piece still below its bound, or the subtraction for room would
// wrap. The byte it stops at is left for Read to judge.
void LineReader::TakeOrdinaryRun(const PieceRule& rule, std::string& piece) {
  const std::size_t room = rule.bound - piece.size();
  const std::size_t end = offset_ + std::min(room, bytes_.size() - offset_);
  const bool nulEnds = rule.nul == PieceRule::Nul::kEndsText;
  const bool feedsDropped = rule.dropLineFeeds && rule.lineEnd != '\n';
  auto looked = [&](char byte) {
    return byte == rule.lineEnd || (nulEnds && byte == '\0') || (feedsDropped && byte == '\n');
  };
  // Every byte the rule looks at is at most `highest`: a word of bytes
  // above it is passed whole.
  const unsigned highest =
      std::max<unsigned>(static_cast<unsigned char>(rule.lineEnd), feedsDropped ? '\n' : 0);
  const bool byWords = highest < 128;
  std::size_t stop = offset_;
  while (stop < end) {
    if (byWords && stop + 8 <= end) {
      // With CR as the line end and line feeds dropped, highest is 13: eight letters pass in one
      // step. A tab (9) sends its word to the byte loop, which finds nothing to stop at and goes
      // on with the next word.
      if (BytesBelow(LoadWord(bytes_.data() + stop), highest + 1) == 0) {
        stop += 8;
        continue;
      }
      // A low byte among these eight: they are looked at one by one.
      const std::size_t wordEnd = stop + 8;
      while (stop < wordEnd && !looked(bytes_[stop])) ++stop;
      if (stop < wordEnd) break;
    } else if (looked(bytes_[stop])) {
      break;
    } else {
      ++stop;
    }
  }
  piece.append(bytes_.data() + offset_, stop - offset_);
  offset_ = stop;
}

void LineReader::Unget(int c) {
  if (c == EOF) return;
  if (stream_ != nullptr) std::ungetc(c, stream_);
  // Keeps the count true to the bytes consumed; ReadPiece relies on it, and for memory it is also
  // the read position.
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
  // Decides what a line of exactly the bound does. With bound 3 and "abc" plus its line end, the
  // end is consumed with the piece; under the other setting kNextPiece returns "abc" as cut and
  // then an empty piece for the line end.
  const bool endTakenAlong = rule.boundKind == PieceRule::Bound::kBeforeLineEnd;
  bool dropping = false;  // the rest of an over-long line
  for (;;) {
    // Bytes in memory that no rule looks at go into the piece in one run.
    if (stream_ == nullptr && !dropping && piece.size() < rule.bound) TakeOrdinaryRun(rule, piece);
    int c = Get();
    if (c == EOF) return finish(PieceEnd::kEndOfInput);
    char byte = static_cast<char>(c);
    // Skipped before the bound is tested, so dropped line feeds take up no room in the piece.
    if (rule.dropLineFeeds && byte == '\n' && rule.lineEnd != '\n') continue;
    const bool full = piece.size() >= rule.bound;
    if (byte == rule.lineEnd && (dropping || !full || endTakenAlong)) {
      if (rule.keepLineEnd && !dropping) piece.push_back(byte);
      return finish(PieceEnd::kLineEnd);
    }
    if (byte == '\0' && rule.nul == PieceRule::Nul::kEndsText) {
      textEnded_ = true;
      return finish(PieceEnd::kTextEnd);
    }
    if (dropping) continue;
    if (full) {
      switch (rule.longLine) {
        case PieceRule::LongLine::kNextPiece:
          Unget(c);
          return finish(PieceEnd::kCut);
        case PieceRule::LongLine::kTooLong:
          return finish(PieceEnd::kTooLong);
        case PieceRule::LongLine::kRestDropped:
          dropping = true;
          continue;
      }
    }
    piece.push_back(byte);
  }
}

bool LineReader::ReadPiece(const PieceRule& rule, std::string& piece, PieceEnd* end) {
  std::size_t before = offset_;
  PieceEnd how = Read(rule, piece);
  if (end != nullptr) *end = how;
  // An empty line consumed its line end and counts as a piece, as does a last line without one. A
  // NUL met at once consumed a byte too, so the empty text end is excluded by name.
  return offset_ > before && !(how == PieceEnd::kTextEnd && piece.empty());
}

bool LineReader::ReadWord(std::size_t capacity, std::string& word) {
  word.clear();
  int c;
  while ((c = Get()) != EOF && IsWordSpace(c)) {
  }
  if (c == EOF) return false;
  // Letters beyond the capacity are read and dropped, so the next call starts at a new word. The
  // blank that ends the word is consumed as well.
  do {
    if (word.size() < capacity) word.push_back(static_cast<char>(c));
  } while ((c = Get()) != EOF && !IsWordSpace(c));
  return true;
}

void LineReader::SkipText() {
  if (stream_ == nullptr) {
    std::size_t nul = bytes_.find('\0', offset_);
    offset_ = nul == std::string_view::npos ? bytes_.size() : nul + 1;
  } else {
    int c;
    while ((c = Get()) != EOF && c != '\0') {
    }
  }
  textEnded_ = true;
}

}  // namespace kelpie

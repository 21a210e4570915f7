// The one line reader of the gateway: it cuts a text, read from an open
// stream or from a memory buffer, into pieces by a named rule.
//
// Every text reader of the gateway reads a bounded piece of a line at a
// time; the bound and what happens to the rest of a longer line belong to
// the format being read, so each format has its rule here:
//
//   rule                 line end  bound  a longer line
//   kConfigLine          LF        254    goes on as the next piece
//   kExportLine          LF         78    goes on as the next piece
//   kMailLine            LF       2046    goes on as the next piece
//   kMailCopyLine        LF        510    goes on (line end counted)
//   kExecuteFileLine     LF       1 MiB   is refused (kTooLong)
//   kFidoTextLine        CR      16383    goes on as the next piece
//   kFidoHeadLine        CR      16383    is read and dropped
//
// Under "goes on" a piece holds at most the bound's bytes before its line
// end, and a line end that follows the last of them directly is taken
// along, so a line of exactly the bound is one piece. Where the line end is
// counted, the piece holds at most the bound's bytes with its line end, and
// a line of exactly the bound leaves its line end as a piece of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelpie {

/// How a text is cut into pieces.
struct PieceRule {
  enum class Bound {
    kBeforeLineEnd,  // `bound` bytes before the line end, which is taken along
    kWithLineEnd,    // `bound` bytes, the line end counted
  };
  enum class LongLine {
    kNextPiece,    // the rest of the line is the next piece
    kRestDropped,  // the rest is read and dropped up to the line end
    kTooLong,      // the read stops with PieceEnd::kTooLong
  };
  enum class Nul {
    kOrdinary,   // a byte like any other
    kCutsPiece,  // the piece ends before it; the bytes after it up to the
                 // piece's end are read and dropped
    kEndsText,   // the text ends there (a FidoNet text ends with its NUL)
  };

  char lineEnd = '\n';
  std::size_t bound = 0;
  Bound boundKind = Bound::kBeforeLineEnd;
  LongLine longLine = LongLine::kNextPiece;
  Nul nul = Nul::kOrdinary;
  /// The line end stays at the end of the piece.
  bool keepLineEnd = true;
  /// LF bytes are left out wherever they stand (FidoNet text bodies); they
  /// count toward nothing.
  bool dropLineFeeds = false;

  /// The same rule with another bound.
  constexpr PieceRule WithBound(std::size_t newBound) const {
    PieceRule rule = *this;
    rule.bound = newBound;
    return rule;
  }
};

namespace piece_rules {

/// kelpie.cfg lines: 254 characters a read; a NUL ends the line's text.
inline constexpr PieceRule kConfigLine{'\n',
                                       254,
                                       PieceRule::Bound::kBeforeLineEnd,
                                       PieceRule::LongLine::kNextPiece,
                                       PieceRule::Nul::kCutsPiece,
                                       true,
                                       false};
/// The lines of a neighbour's feed list (<system>.exp): 78 characters a read.
inline constexpr PieceRule kExportLine = kConfigLine.WithBound(78);
/// RFC 822 header lines and the body pieces of a mail turned into netmail:
/// 2046 characters a read.
inline constexpr PieceRule kMailLine{'\n',
                                     2046,
                                     PieceRule::Bound::kBeforeLineEnd,
                                     PieceRule::LongLine::kNextPiece,
                                     PieceRule::Nul::kOrdinary,
                                     true,
                                     false};
/// A mail copied into a delivery report, and the encoded lines of an
/// attached file copied into a mail: 510 bytes a read, the line feed
/// counted.
inline constexpr PieceRule kMailCopyLine{'\n',
                                         510,
                                         PieceRule::Bound::kWithLineEnd,
                                         PieceRule::LongLine::kNextPiece,
                                         PieceRule::Nul::kOrdinary,
                                         true,
                                         false};
/// Execute-file lines are read whole, however long, up to a MiB: a
/// recipient list cut into pieces would lose the recipients after the cut,
/// and a piece could be taken for a line of another kind. A longer line is
/// refused (its job is set aside).
inline constexpr PieceRule kExecuteFileLine{'\n',
                                            1024 * 1024,
                                            PieceRule::Bound::kWithLineEnd,
                                            PieceRule::LongLine::kTooLong,
                                            PieceRule::Nul::kOrdinary,
                                            true,
                                            false};
/// The body lines of a FidoNet message text: up to CR, LF bytes left out,
/// 16383 bytes a piece, the NUL ends the text.
inline constexpr PieceRule kFidoTextLine{'\r',
                                         16383,
                                         PieceRule::Bound::kBeforeLineEnd,
                                         PieceRule::LongLine::kNextPiece,
                                         PieceRule::Nul::kEndsText,
                                         false,
                                         true};
/// The head lines of a FidoNet message text (kludges and control lines):
/// up to CR, LF bytes kept, the rest of a line beyond 16383 bytes dropped.
inline constexpr PieceRule kFidoHeadLine{'\r',
                                         16383,
                                         PieceRule::Bound::kBeforeLineEnd,
                                         PieceRule::LongLine::kRestDropped,
                                         PieceRule::Nul::kEndsText,
                                         false,
                                         false};

}  // namespace piece_rules

/// How a piece ended.
enum class PieceEnd {
  kLineEnd,     // at its line end (consumed)
  kCut,         // at the rule's bound; the line goes on in the next piece
  kEndOfInput,  // at the end of the input; the piece may be empty
  kTextEnd,     // at a NUL that ends the text (consumed); every later read
                // gives kTextEnd and an empty piece
  kTooLong,     // the line is longer than the bound (LongLine::kTooLong)
};

/// Reads pieces from an open stream (which it does not own; bytes are read
/// one at a time, so the stream may be read on elsewhere afterwards) or
/// from a memory buffer (which must outlive the reader).
class LineReader {
 public:
  explicit LineReader(std::FILE* stream) : stream_(stream) {}
  explicit LineReader(std::string_view bytes) : bytes_(bytes) {}

  /// Reads the next piece into `piece` by `rule`.
  PieceEnd Read(const PieceRule& rule, std::string& piece);
  /// Reads the next piece; false when nothing was left to read (the end of
  /// the input, or of the text).
  /// `end` (when given) receives how the piece ended.
  bool ReadPiece(const PieceRule& rule, std::string& piece, PieceEnd* end = nullptr);
  /// The next word: a run of bytes other than blanks, tabs and line ends,
  /// cut to `capacity` (the rest of a longer word is read and dropped).
  /// False at the end of the input.
  bool ReadWord(std::size_t capacity, std::string& word);
  /// Reads and drops the bytes up to and including the next NUL, or to the
  /// end of the input.
  void SkipText();

  /// Bytes consumed so far.
  std::size_t offset() const { return offset_; }
  /// A reader over memory: the bytes not read yet (none for a stream),
  /// for a reader that looks ahead, and passing over `count` of them.
  bool InMemory() const { return stream_ == nullptr; }
  std::string_view Unread() const { return bytes_.substr(offset_); }
  void Pass(std::size_t count) { offset_ += std::min(count, bytes_.size() - offset_); }
  /// True once a NUL ended the text (PieceRule::Nul::kEndsText).
  bool TextEnded() const { return textEnded_; }

 private:
  int Get();
  void Unget(int c);
  // Takes the bytes in memory up to the next one the rule looks at (a line
  // end, an ending NUL, a dropped LF) or to the piece's bound.
  void TakeOrdinaryRun(const PieceRule& rule, std::string& piece);

  std::FILE* stream_ = nullptr;
  std::string_view bytes_;
  std::size_t offset_ = 0;
  bool textEnded_ = false;
};

}  // namespace kelpie

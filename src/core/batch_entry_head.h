// The entry head of an rnews batch: "#! rnews N" LF before each article of
// N bytes. The news hub reads the batches of every peer, the batch output
// writes the gateway's own and checks them after a stopped run: both read
// and write the head here.
//
// The gateway writes the head as "#! rnews N" LF, no longer than
// kEntryHeadLimit bytes. It reads a head as formatted input reads
// "#! rnews %ld \n": "#!", optional white space, "rnews", optional white
// space, a signed decimal number, then all white space after it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kelpie {

/// The longest article a batch entry holds: lengths are 32-bit in the
/// batch heads the gateway writes and in the traffic records.
constexpr long long kLongestBatchEntry = 0x7FFFFFFFLL - 1;
/// The longest entry head the gateway writes: "#! rnews ", 20 digits, LF.
constexpr std::size_t kEntryHeadLimit = 32;

/// The head of an entry of `length` bytes, as the gateway writes it.
std::string EntryHeadText(std::size_t length);

/// White space as formatted input skips it: blank, tab, LF, VT, FF, CR.
bool IsFormatSpace(int c);
/// Skips white space; the first other byte is left unread.
void SkipFormatSpace(std::FILE* file);

enum class EntryHeadKind {
  kEntry,     // a head with a length (which may be negative)
  kNoEntry,   // no head: the bytes do not match
  kTooLarge,  // a head whose number is larger than kLongestBatchEntry
};

struct EntryHead {
  EntryHeadKind kind = EntryHeadKind::kNoEntry;
  long long length = 0;  // with kEntry
  // With kEntry: the head stands exactly as the gateway writes it ("#! rnews
  // N" LF, at most kEntryHeadLimit bytes), and its size, LF included.
  bool asWritten = false;
  std::size_t writtenSize = 0;
};

/// Reads an entry head at the stream's position. With kEntry and kTooLarge
/// the stream is left after the white space that follows the number.
EntryHead ReadEntryHead(std::FILE* file);

}  // namespace kelpie

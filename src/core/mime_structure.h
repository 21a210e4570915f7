// The structure of a MIME message (RFC 2046): its parts, walked down to
// the leaves that hold content.
//
// A multipart body is split at its boundary lines ("--" boundary, the
// last "--" boundary "--"); the preamble and the epilogue are dropped.
// From a multipart/alternative only one part is kept: the text/plain one,
// else the text/html one, else the first. Every other multipart (mixed,
// related, signed, report, digest...) keeps all its parts in order.
//
// The walk is bounded, whatever the message says about itself: at most
// kMimeDepthLimit multiparts inside each other (a deeper one is kept as one
// leaf) and at most kMimeLeafLimit leaves (the rest of the message is
// left out). A boundary never closed ends its last part at the end of the
// message; a multipart without a boundary, or whose boundary never
// appears, is one leaf of text. Each such finding is told in `problems`,
// once per kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/mime_header.h"

namespace kelpie {

inline constexpr int kMimeDepthLimit = 32;
inline constexpr std::size_t kMimeLeafLimit = 1000;

struct MimeLeaf {
  ContentType contentType;
  std::string transferEncoding;  // lower case; empty for none
  std::string filename;          // Content-Disposition filename, else the name parameter
  bool attachment = false;       // Content-Disposition: attachment
  std::string_view body;         // still encoded; a view into the message
};

struct MimeWalk {
  std::vector<MimeLeaf> leaves;
  std::vector<std::string> problems;
};

/// Walks the entity with this header block and body (views into one
/// message that must outlive the result).
MimeWalk WalkMime(std::string_view header, std::string_view body);

}  // namespace kelpie

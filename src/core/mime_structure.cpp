/*
 * Flattens a MIME entity into a list of leaf parts plus a list of problems met on the way. Walk
 * reads the content type: a plain part becomes a leaf, a multipart is split at its boundary and
 * each piece is walked again one level deeper. Of a multipart/alternative just one branch is kept.
 * Broken structure is noted as a problem and its bytes are still kept as a leaf, while limits on
 * depth and leaf count bound the work.
 */
#include "core/mime_structure.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace kelpie {
namespace {

struct Part {
  std::string_view header;
  std::string_view body;
};

void AddProblem(MimeWalk& walk, std::string problem) {
  // The same fault can turn up in many parts; each wording is listed once, in the order first met.
  if (std::find(walk.problems.begin(), walk.problems.end(), problem) == walk.problems.end())
    walk.problems.push_back(std::move(problem));
}

// Splits a part's bytes into its header block and its body at the first
// empty line. A part without one is all header when its first line reads
// as a field, else all body.
Part SplitPart(std::string_view bytes) {
  // An empty line at the very start means there is no header, so everything after it is body.
  if (bytes.empty() || bytes[0] == '\n')
    return {std::string_view(), bytes.substr(bytes.empty() ? 0 : 1)};
  if (bytes.size() > 1 && bytes[0] == '\r' && bytes[1] == '\n')
    return {std::string_view(), bytes.substr(2)};
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) break;
    std::size_t next = lf + 1;
    // The header ends before the LF of its last line. With CR LF line ends that line keeps its CR,
    // which FindHeaderField trims from the value.
    if (next < bytes.size() && bytes[next] == '\n')
      return {bytes.substr(0, lf), bytes.substr(next + 1)};
    if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n')
      return {bytes.substr(0, lf), bytes.substr(next + 2)};
    at = next;
  }
  std::string_view firstLine = bytes.substr(0, bytes.find('\n'));
  std::size_t colon = firstLine.find(':');
  // A space before the colon marks prose: "Subject: x" is taken as a header, "Please note: x" as
  // body.
  if (colon != std::string_view::npos &&
      firstLine.substr(0, colon).find(' ') == std::string_view::npos)
    return {bytes, std::string_view()};
  return {std::string_view(), bytes};
}

// True when the line starting at `at` is a delimiter line for `delimiter`
// ("--boundary"); `closing` tells whether it is the last one.
bool IsDelimiterLine(std::string_view body, std::size_t at, std::string_view delimiter,
                     bool& closing, std::size_t& lineEnd) {
  if (body.compare(at, delimiter.size(), delimiter) != 0) return false;
  std::size_t i = at + delimiter.size();
  // The match above guarantees that `i` is at most the body's size, so this compare cannot throw
  // even when the delimiter ends the body.
  closing = body.compare(i, 2, "--") == 0;
  if (closing) i += 2;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r')) ++i;
  // Anything but blanks after the delimiter rejects the line. This keeps boundary "b" from
  // matching the line "--bc" of another multipart whose boundary merely begins the same way.
  if (i < body.size() && body[i] != '\n') return false;
  lineEnd = i < body.size() ? i + 1 : i;
  return true;
}

struct Walker {
  MimeWalk& walk;

  MimeLeaf LeafOf(std::string_view header, std::string_view body, const ContentType& type) {
    MimeLeaf leaf;
    leaf.contentType = type;
    if (std::optional<std::string> encoding = FindHeaderField(header, "Content-Transfer-Encoding"))
      leaf.transferEncoding = ToLowerAscii(*encoding);
    ContentDisposition disposition;
    if (std::optional<std::string> value = FindHeaderField(header, "Content-Disposition"))
      disposition = ParseContentDisposition(*value);
    leaf.attachment = disposition.attachment;
    // The disposition's filename goes before the name parameter of the content type, which serves
    // only when the former is empty.
    leaf.filename = !disposition.filename.empty() ? disposition.filename : type.name;
    leaf.body = body;
    return leaf;
  }

  void AddLeaf(MimeLeaf leaf) {
    if (walk.leaves.size() >= kMimeLeafLimit) {
      AddProblem(walk, Format("more than %zu parts, the rest left out", kMimeLeafLimit));
      return;
    }
    walk.leaves.push_back(std::move(leaf));
  }

  std::vector<Part> SplitMultipart(std::string_view body, const std::string& boundary) {
    std::vector<Part> parts;
    std::string delimiter = "--" + boundary;
    // npos means that no delimiter line has been seen yet; text before the first one is never made
    // a part.
    std::size_t partStart = std::string_view::npos;
    std::size_t at = 0;
    bool closed = false;
    while (at <= body.size()) {
      std::size_t found = body.find(delimiter, at);
      if (found == std::string_view::npos) break;
      bool closing = false;
      std::size_t lineEnd = 0;
      // The delimiter counts only at the start of a line. Found elsewhere, it is stepped over and
      // the search goes on behind it.
      if ((found == 0 || body[found - 1] == '\n') &&
          IsDelimiterLine(body, found, delimiter, closing, lineEnd)) {
        if (partStart != std::string_view::npos) {
          // The line end before the delimiter belongs to the delimiter.
          std::size_t end = found;
          // At most one line end is removed, so "a", CR LF, "--b" gives the part "a". The
          // comparison with `partStart` keeps `end` from moving before an empty part.
          if (end > partStart && body[end - 1] == '\n') --end;
          if (end > partStart && body[end - 1] == '\r') --end;
          parts.push_back(SplitPart(body.substr(partStart, end - partStart)));
          // One part more than the limit is collected on purpose: Walk needs a leftover part to
          // notice that some are left out.
          if (parts.size() > kMimeLeafLimit) break;
        }
        if (closing) {
          closed = true;
          break;
        }
        partStart = lineEnd;
        at = lineEnd;
        continue;
      }
      at = found + delimiter.size();
    }
    if (!closed && partStart != std::string_view::npos && parts.size() <= kMimeLeafLimit) {
      AddProblem(walk, "boundary never closed, the last part runs to the end");
      // When the last delimiter line ends the body without an LF, `partStart` equals the body's
      // size and the part is empty.
      parts.push_back(SplitPart(body.substr(std::min(partStart, body.size()))));
    }
    return parts;
  }

  void Walk(std::string_view header, std::string_view body, int depth) {
    ContentType type;
    if (std::optional<std::string> value = FindHeaderField(header, "Content-Type"))
      type = ParseContentType(*value);
    if (type.type != "multipart") {
      AddLeaf(LeafOf(header, body, type));
      return;
    }
    // The outermost entity has depth 0. At the limit the multipart is stored unsplit, with its own
    // content type, which also bounds the recursion.
    if (depth >= kMimeDepthLimit) {
      AddProblem(walk, Format("multiparts nested deeper than %d, the rest kept as one part",
                              kMimeDepthLimit));
      AddLeaf(LeafOf(header, body, type));
      return;
    }
    std::vector<Part> parts;
    if (!type.boundary.empty()) parts = SplitMultipart(body, type.boundary);
    if (parts.empty()) {
      AddProblem(walk, "multipart without its boundary, read as text");
      ContentType text;
      // The empty header keeps the entity's transfer encoding and disposition out of this leaf,
      // and the fresh ContentType makes it text/plain.
      AddLeaf(LeafOf(std::string_view(), body, text));
      return;
    }
    if (type.subtype != "alternative") {
      for (const Part& part : parts) {
        // Testing before each part ends the walk once the list is full, so the remaining parts are
        // not split or walked for nothing.
        if (walk.leaves.size() >= kMimeLeafLimit) {
          AddProblem(walk, Format("more than %zu parts, the rest left out", kMimeLeafLimit));
          return;
        }
        Walk(part.header, part.body, depth + 1);
      }
      return;
    }
    // Each alternative is walked on its own; the best one is kept.
    std::vector<MimeWalk> alternatives;
    for (const Part& part : parts) {
      MimeWalk alternative;
      // A walk of its own keeps the leaves of rejected alternatives out of the result and out of
      // its leaf limit. Problems are merged from every alternative walked, chosen or not.
      Walker{alternative}.Walk(part.header, part.body, depth + 1);
      for (std::string& problem : alternative.problems) AddProblem(walk, std::move(problem));
      alternatives.push_back(std::move(alternative));
      if (alternatives.size() >= kMimeLeafLimit) break;
    }
    auto holds = [](const MimeWalk& w, std::string_view subtype) {
      return std::any_of(w.leaves.begin(), w.leaves.end(), [&](const MimeLeaf& leaf) {
        return leaf.contentType.type == "text" && leaf.contentType.subtype == subtype &&
               !leaf.attachment;
      });
    };
    // The choice is made once the vector is complete, because this pointer would not survive its
    // growth. An alternative with a text/plain leaf that is no attachment wins, then one with
    // text/html, then the first: for html followed by plain, the second is taken. Leaves of nested
    // multiparts count too.
    const MimeWalk* chosen = &alternatives.front();
    auto best = std::find_if(alternatives.begin(), alternatives.end(),
                             [&](const MimeWalk& w) { return holds(w, "plain"); });
    if (best == alternatives.end())
      best = std::find_if(alternatives.begin(), alternatives.end(),
                          [&](const MimeWalk& w) { return holds(w, "html"); });
    if (best != alternatives.end()) chosen = &*best;
    // AddLeaf applies the outer walk's limit to the chosen leaves, which were so far counted only
    // within their alternative.
    for (const MimeLeaf& leaf : chosen->leaves) AddLeaf(leaf);
  }
};

}  // namespace

// The parts are views into `header` and `body`, so both must stay unchanged while the walk runs.
MimeWalk WalkMime(std::string_view header, std::string_view body) {
  MimeWalk walk;
  Walker{walk}.Walk(header, body, 0);
  return walk;
}

}  // namespace kelpie

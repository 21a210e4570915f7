/*
 * Turns the text and attribute word of a FidoNet message into readable lines for an Inspection.
 * The text is cut at each CR, each line is classified by ClassifyControlLine and its mark is put
 * in front, and the finished lines wait in a vector until the total is known. Only then is the
 * heading shown, followed by the kept lines.
 */
#include "inspect/fidonet_text.h"

#include "core/control_lines.h"
#include "core/text.h"

namespace kelpie {
namespace {

// More lines than this of one message are counted, not shown.
constexpr std::size_t kShownLines = 200;

const char* LineMark(ControlLine kind) {
  switch (kind) {
    case ControlLine::kKludge:
      return "kludge";
    case ControlLine::kSeenBy:
      return "seen-by";
    case ControlLine::kArea:
      return "area";
    case ControlLine::kTear:
      return "tear";
    case ControlLine::kOrigin:
      return "origin";
    case ControlLine::kNone:
      break;
  }
  return "";
}

}  // namespace

// Names are joined in bit order, lowest first: 0x0101 has bits 0 and 8 set and gives "Private
// Local", while 0 gives "none".
std::string AttributeNames(std::uint16_t attributes) {
  static constexpr const char* kNames[16] = {"Private",
                                             "Crash",
                                             "Received",
                                             "Sent",
                                             "FileAttached",
                                             "InTransit",
                                             "Orphan",
                                             "KillSent",
                                             "Local",
                                             "Hold",
                                             "Unused",
                                             "FileRequest",
                                             "ReturnReceiptRequest",
                                             "IsReturnReceipt",
                                             "AuditRequest",
                                             "FileUpdateRequest"};
  std::string names;
  for (int bit = 0; bit < 16; ++bit) {
    if (!(attributes & (1u << bit))) continue;
    if (!names.empty()) names.push_back(' ');
    names += kNames[bit];
  }
  return names.empty() ? "none" : names;
}

void ShowFidonetText(std::string_view text, std::size_t offset, Inspection& inspection) {
  std::size_t lineCount = 0;
  std::size_t start = 0;
  std::vector<std::string> shown;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Lines past the limit are still counted, because the heading and the closing "more lines"
    // note need the full number: 250 lines show 200 and report 50 more.
    if (++lineCount <= kShownLines) {
      std::string body =
          line.empty() || line[0] != '\x01' ? Printable(line) : "^A" + Printable(line.substr(1));
      shown.push_back(Format("%-8s| ", LineMark(ClassifyControlLine(line))) + body);
    }
    // Stepping over the CR means a final CR adds no empty line: "a\r" is one line, while "a\r\rb"
    // is three, the middle one empty.
    start = end + 1;
  }
  inspection.Show(
      Format("text at offset %zu, %zu bytes, %zu lines:", offset, text.size(), lineCount));
  for (std::string& line : shown) inspection.Show("  " + line);
  if (lineCount > kShownLines)
    inspection.Show(Format("  ... %zu more lines", lineCount - kShownLines));
}

}  // namespace kelpie

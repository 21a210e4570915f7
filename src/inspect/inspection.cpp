/*
 * Turns a filled Inspection into text, as a full listing or as one line, with small formatters
 * beside it. Both forms build on the same head line and problem line. Only the path is escaped
 * here; kinds, lines and problem texts go out as they are, so whoever fills them passes outside
 * text through Printable first.
 */
#include "inspect/inspection.h"

#include <ctime>

#include "core/text.h"

namespace kelpie {
namespace {

constexpr std::size_t kLabelWidth = 12;

// A line number wins over an offset when both are set, since the second assignment replaces the
// first.
std::string ProblemLine(const InspectionProblem& problem) {
  std::string where;
  if (problem.offset) where = Format(" at offset %zu", *problem.offset);
  if (problem.line) where = Format(" in line %d", *problem.line);
  return "problem" + where + ": " + problem.text;
}

std::string HeadLine(const Inspection& inspection) {
  std::string head = Printable(inspection.path) + ": " + inspection.kind;
  if (!inspection.unit.empty()) head += ", " + CountText(inspection.count, inspection.unit);
  return head;
}

}  // namespace

void Inspection::Field(std::string_view label, std::string_view value, std::size_t indent) {
  std::string line(indent, ' ');
  line.append(label);
  line.push_back(':');
  // Label, colon and padding fill 12 columns: a label of 4 gets 7 blanks, one of 11 none. The test
  // also keeps the unsigned subtraction from wrapping for longer labels.
  if (label.size() + 1 < kLabelWidth) line.append(kLabelWidth - label.size() - 1, ' ');
  line.push_back(' ');
  line.append(value);
  lines.push_back(std::move(line));
}

std::string CountText(std::size_t count, std::string_view unit) {
  std::string text = Format("%zu ", count);
  text.append(unit);
  if (count != 1) text.push_back('s');
  return text;
}

std::string FormatInspection(const Inspection& inspection) {
  std::string out = HeadLine(inspection) + "\n";
  for (const std::string& line : inspection.lines) out += "  " + line + "\n";
  for (const InspectionProblem& problem : inspection.problems) out += ProblemLine(problem) + "\n";
  if (inspection.problems.empty()) out += "no problems\n";
  return out;
}

std::string FormatBriefInspection(const Inspection& inspection) {
  std::string out = HeadLine(inspection);
  if (inspection.problems.empty()) return out + ", ok\n";
  out += ", " + CountText(inspection.problems.size(), "problem") + ": ";
  for (std::size_t i = 0; i < inspection.problems.size(); ++i) {
    if (i > 0) out += "; ";
    std::string line = ProblemLine(inspection.problems[i]);
    // "problem at offset 8: short" becomes "at offset 8: short", and "problem: short" becomes
    // "short".
    out += line.substr(line.find(' ') + 1);  // without the word "problem"
  }
  return out + "\n";
}

std::string FormatCalendarTime(std::int64_t calendarTime) {
  std::time_t time = static_cast<std::time_t>(calendarTime);
  std::tm fields{};
  if (gmtime_r(&time, &fields) == nullptr)
    return Format("%lld (not a date)", static_cast<long long>(calendarTime));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
  return text;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, byte 0xe9 would be negative and print as \xffffffe9; the cast makes it
    // \xe9.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == '\\')
      out += "\\\\";
    else if (byte < 32 || byte >= 127)
      out += Format("\\x%02x", byte);
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace kelpie

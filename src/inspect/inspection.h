// What kelpie-inspect found in one file: its kind, a readable form and the
// problems, one per line.
//
// Every inspector reads its format with the gateway's own readers and
// decoders, so the readable form is what a run of the gateway would see;
// the problems name what the gateway (or a FidoNet tosser, or a UUCP peer)
// would refuse, cut or misread, with the byte offset where it helps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct InspectionProblem {
  std::optional<std::size_t> offset;  // byte offset in the file, when it helps
  std::optional<int> line;            // line number of a text file
  std::string text;
};

struct Inspection {
  std::string path;
  std::string kind;  // "FidoNet packet", "UUCP execute file", ...
  /// How many units the file holds (messages, articles, jobs, records,
  /// entries), named by `unit` in the singular; no count when `unit` is
  /// empty.
  std::size_t count = 0;
  std::string unit;
  std::vector<std::string> lines;  // the readable form, one line each
  std::vector<InspectionProblem> problems;

  void Show(std::string line) { lines.push_back(std::move(line)); }
  /// Shows "label: value" with the label padded, so values line up.
  void Field(std::string_view label, std::string_view value, std::size_t indent = 0);
  void Problem(std::string text) {
    problems.push_back({std::nullopt, std::nullopt, std::move(text)});
  }
  void ProblemAt(std::size_t offset, std::string text) {
    problems.push_back({offset, std::nullopt, std::move(text)});
  }
  void ProblemInLine(int line, std::string text) {
    problems.push_back({std::nullopt, line, std::move(text)});
  }
};

/// "3 messages", "1 job".
std::string CountText(std::size_t count, std::string_view unit);
/// The whole readable form: a head line "PATH: KIND, COUNT", the lines
/// indented by two blanks, then "problem at offset N: ..." lines (or
/// "no problems").
std::string FormatInspection(const Inspection& inspection);
/// One line: "PATH: KIND, COUNT, ok" or "PATH: KIND, COUNT, N problems: first; second".
std::string FormatBriefInspection(const Inspection& inspection);

/// A calendar time as "2026-12-22 10:00:00 UTC".
std::string FormatCalendarTime(std::int64_t calendarTime);

/// A text from outside made safe to print on a terminal: bytes below 32,
/// 127 and from 128 up shown as \xNN, a backslash as "\\".
std::string Printable(std::string_view text);

}  // namespace kelpie

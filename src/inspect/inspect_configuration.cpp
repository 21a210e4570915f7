// kelpie.cfg as the gateway reads it: every setting with its value, the
// tables of the list keywords, and the lines the reader reports as errors.
#include <cstdio>

#include "core/config_reader.h"
#include "core/gateway.h"
#include "core/text.h"
#include "inspect/inspectors.h"

namespace kelpie {
namespace {

const char* BatchModeName(std::int32_t mode) {
  switch (mode) {
    case 0:
      return "Single";
    case 1:
      return "Batch";
    case 2:
      return "Compress";
    default:
      return "unknown";
  }
}

std::string PatternText(const FidoAddress& pattern) {
  auto part = [](std::int16_t value) {
    return value == -1 ? std::string("*") : Format("%d", value);
  };
  return part(pattern.zone) + ":" + part(pattern.net) + "/" + part(pattern.node) + "." +
         part(pattern.point);
}

}  // namespace

// Fills a Gateway of its own through ReadConfiguration and prints what ended up in it, so the
// report reflects the values after reading rather than the lines of the file. Settings come first,
// then the tables, then the problems taken from the reader's log.
void InspectConfiguration(const std::string& path, Inspection& inspection) {
  inspection.kind = "kelpie configuration";
  inspection.unit = "setting";
  Gateway gateway;
  gateway.log.toStandardError = false;
  // Both log switches must be set before the reading: the loop at the end takes the reader's
  // errors from log.lines, and they should not go to standard error as well.
  gateway.log.remember = true;
  if (!ReadConfiguration(gateway, path)) {
    inspection.Problem("cannot be opened: a run would end with exit code 9");
    return;
  }
  for (const SettingText& setting : DescribeSettings(gateway.settings)) {
    inspection.Field(setting.keyword, setting.value);
    // Only settings are counted; the table lines below are shown but do not add to the count.
    ++inspection.count;
  }
  const ConfigTables& tables = gateway.tables;
  for (const SystemEntry& system : tables.systems) {
    std::string line =
        Format("System %s: %s", system.name.c_str(), BatchModeName(system.batchMode));
    if (system.batchMode == 2)
      line += Format(", unbatcher \"%s\", compressor \"%s\" \"%s\"", system.unbatcherName.c_str(),
                     system.compressorProgram.c_str(), system.compressorArguments.c_str());
    line += system.exports.empty() ? ", no news feed (no " + system.name + ".exp)"
                                   : Format(", feed of %zu prefixes:", system.exports.size());
    // An empty prefix stands for the whole feed and is spelled out, since it would otherwise print
    // as nothing.
    for (const ExportEntry& entry : system.exports)
      line += entry.prefix.empty() ? " (everything)" : " " + entry.prefix;
    // Names and arguments come straight from the file, so the finished line goes through Printable
    // before it is shown.
    inspection.Show(Printable(line));
  }
  for (const FidoUserEntry& user : tables.fidoUsers)
    inspection.Show(Printable(Format("FidoUser %s: \"%s\" at %s, flags %s", user.name.c_str(),
                                     user.fidoName.c_str(), FormatFidoAddress(user.address).c_str(),
                                     FlagLettersText(user.flags).c_str())));
  for (const FidoNodeEntry& node : tables.fidoNodes)
    inspection.Show(Printable(Format("FidoNode %s: %s, flags %s", node.name.c_str(),
                                     FormatFidoAddress(node.address).c_str(),
                                     FlagLettersText(node.flags).c_str())));
  for (const FidoAccessEntry& access : tables.fidoAccess)
    inspection.Show(Printable(Format("FidoAccess %s: flags %s", PatternText(access.pattern).c_str(),
                                     FlagLettersText(access.flags).c_str())));
  // An entry without flag text gets a blank, because its first character would be a NUL in the
  // middle of the formatted line.
  for (const AutoSubscribeEntry& entry : tables.autoSubscribe)
    inspection.Show(Printable(Format("AutoSubscribe %s: flag '%c'", entry.prefix.c_str(),
                                     entry.areaFlagText.empty() ? ' ' : entry.areaFlagText[0])));
  if (tables.fidoAccess.empty())
    inspection.Show("no FidoAccess line: every FidoNet address is refused (T)");

  // The reader's own error lines: "config: error in line (N) '...'".
  for (const std::string& line : gateway.log.lines) {
    int number = 0;
    if (std::sscanf(line.c_str(), "config: error in line (%d)", &number) == 1)
      inspection.ProblemInLine(number,
                               "the gateway reports " + Printable(line) + " and skips the line");
    else
      inspection.Problem("the gateway reports " + Printable(line));
  }
}

}  // namespace kelpie

/*
 * Decides the kind of a file through one ordered chain of tests in which the first match wins.
 * Fixed file names come first, then signatures in the leading bytes, then packet and message
 * names, then the structure of the content mixed with spool names, and last a look for a mail or
 * article header. The helpers each answer one such test from the bytes or the name alone and keep
 * no state. Since later tests are looser and rely on earlier ones having failed, moving one can
 * change the result for files that match several.
 */
#include "inspect/file_kind.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/fido_formats.h"
#include "core/scratch_names.h"
#include "core/text.h"

namespace kelpie {
namespace {

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

bool IsPrintable(unsigned char c) { return c >= 32 && c != 127; }

// A fixed string field: printable bytes up to a NUL inside the field.
bool IsTextField(std::string_view field, bool mayBeEmpty) {
  // A field without a NUL fails even when all its bytes are printable, which keeps ordinary long
  // text from passing as a message header. Bytes after the NUL are not looked at, since they may
  // be leftovers.
  std::size_t nul = field.find('\0');
  if (nul == std::string_view::npos || (nul == 0 && !mayBeEmpty)) return false;
  for (std::size_t i = 0; i < nul; ++i)
    if (!IsPrintable(static_cast<unsigned char>(field[i]))) return false;
  return true;
}

bool LooksLikeStoredMessage(std::string_view bytes) {
  if (bytes.size() < kStoredHeaderSize) return false;
  return IsTextField(bytes.substr(0, kUserNameField), true) &&
         IsTextField(bytes.substr(kUserNameField, kUserNameField), true) &&
         IsTextField(bytes.substr(2 * kUserNameField, kSubjectField), true) &&
         IsTextField(bytes.substr(2 * kUserNameField + kSubjectField, kDateTimeField), false);
}

bool LooksLikePacket(std::string_view bytes) {
  // The packet version word at offset 18.
  return bytes.size() >= kPacketHeaderSize && bytes[18] == 2 && bytes[19] == 0;
}

// Only control bytes below 32 other than LF, CR and tab rule text out; bytes of 128 and above
// pass, so text in an 8-bit character set still counts.
bool IsText(std::string_view bytes) {
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 && byte != '\n' && byte != '\r' && byte != '\t') return false;
  }
  return true;
}

bool LooksLikeCommandFile(std::string_view bytes) {
  std::vector<std::string_view> lines = TextLines(bytes);
  if (lines.empty()) return false;
  for (std::string_view line : lines)
    if (!line.empty() && line.rfind("S ", 0) != 0) return false;
  return true;
}

bool LooksLikeBundleList(std::string_view bytes) {
  if (!IsText(bytes) || bytes.substr(0, 2) == "#!") return false;
  bool archive = false;
  for (std::string_view line : TextLines(bytes)) {
    if (line.empty()) continue;
    if (line[0] != '#') return false;
    // At least one "#" line is needed, so a file of blank lines is not a list.
    archive = true;
  }
  return archive;
}

}  // namespace

bool IsSetAsidePacketName(std::string_view name) {
  // Only the part after the last dot counts: "a.bad" and "a.BAD12" match, "a.bad1.pkt" and
  // "a.badx" do not. The length test makes sure that three characters follow the dot.
  std::size_t dot = name.rfind('.');
  while (dot != std::string_view::npos && dot + 4 <= name.size()) {
    std::string_view rest = name.substr(dot + 1);
    if (EqualsNoCase(rest.substr(0, 3), "bad")) {
      for (char c : rest.substr(3))
        if (c < '0' || c > '9') return false;
      return true;
    }
    return false;
  }
  return false;
}

std::string_view ArchiveFormat(std::string_view bytes) {
  if (bytes.substr(0, 4) == std::string_view("PK\3\4", 4)) return "zip";
  if (bytes.substr(0, 4) == "Rar!") return "RAR";
  if (bytes.substr(0, 2) == std::string_view("\x60\xea", 2)) return "ARJ";
  // The method id stands at offset 2, as in "-lh5-", so its closing dash is byte 6. The size test
  // must come first: substr(2) throws on a view shorter than two bytes.
  if (bytes.size() >= 7 && bytes.substr(2, 3) == "-lh" && bytes[6] == '-') return "LHA";
  // The marker byte alone would be weak evidence, so the second byte must also lie between 1 and
  // 19.
  if (bytes.size() >= 2 && bytes[0] == '\x1a' && bytes[1] > 0 && bytes[1] < 20) return "ARC";
  return {};
}

bool LooksLikeExecuteFile(std::string_view bytes) {
  if (!IsText(bytes)) return false;
  bool command = false;
  for (std::string_view line : TextLines(bytes)) {
    if (line.empty()) continue;
    if (std::string_view("#CIFUJRMOZNnzBEe").find(line[0]) == std::string_view::npos) return false;
    // The kind letter must stand alone or be followed by a blank: "C rmail bob" passes, "Crmail"
    // fails. Lines starting with "#" are exempt and may go on with anything.
    if (line[0] != '#' && line.size() > 1 && line[1] != ' ') return false;
    if (line[0] == 'C') command = true;
  }
  return command;
}

FileKind RecogniseFileKind(std::string_view path, std::string_view bytes) {
  std::string_view name = BaseName(path);
  // These names decide before the content is looked at, so an empty or damaged file of the gateway
  // is still reported under its own kind.
  if (EqualsNoCase(name, HomeFileName(HomeFile::kState))) return FileKind::kStateFile;
  if (EqualsNoCase(name, HomeFileName(HomeFile::kMessageIds))) return FileKind::kMessageIdHistory;
  if (EqualsNoCase(name, HomeFileName(HomeFile::kThreadMap))) return FileKind::kThreadMap;
  if (EqualsNoCase(name, HomeFileName(HomeFile::kUndoJournal))) return FileKind::kUndoJournal;
  if (EqualsNoCase(name, "newsrc.cfg")) return FileKind::kAreaMap;
  if (EqualsNoCase(name, "kelpie.cfg")) return FileKind::kConfiguration;
  if (EqualsNoCase(name, "mailstat.stt") || EqualsNoCase(name, "newsstat.stt"))
    return FileKind::kStatistics;
  if (EndsWithNoCase(name, ".log")) return FileKind::kLog;
  if (EndsWithNoCase(name, ".exp")) return FileKind::kExportFile;
  // From here on there is at least one byte. An empty file with a spool or packet name is
  // therefore kEmpty, not a packet.
  if (bytes.empty()) return FileKind::kEmpty;
  // "#!/" also begins with "#!", so the script test has to come before the one for news batches.
  if (bytes.substr(0, 3) == "#!/") return FileKind::kScript;
  if (bytes.substr(0, 2) == "#!") return FileKind::kNewsBatch;
  if (bytes.rfind("\nKelpie v", 0) == 0) return FileKind::kLog;
  if (!ArchiveFormat(bytes).empty()) return FileKind::kBundle;
  if (LooksLikeBundleList(bytes)) return FileKind::kBundleList;

  bool packetName = EndsWithNoCase(name, ".pkt") || IsSetAsidePacketName(name);
  bool messageName = EndsWithNoCase(name, ".msg");
  // The name settles it without a check of the header, so that a damaged packet still reaches the
  // packet inspector, which can say what is wrong. An archive signature has already won by now,
  // whatever the name.
  if (packetName) return FileKind::kPacket;
  if (messageName) return FileKind::kStoredMessage;
  if (LooksLikeStoredMessage(bytes)) return FileKind::kStoredMessage;
  if (LooksLikePacket(bytes) && !IsText(bytes)) return FileKind::kPacket;

  // Content goes before the spool names here: a file named C.* whose lines form an execute file is
  // taken as an execute file.
  if (LooksLikeExecuteFile(bytes)) return FileKind::kExecuteFile;
  bool commandName = name.rfind("C.", 0) == 0 || EndsWithNoCase(name, ".cmd");
  if (commandName || LooksLikeCommandFile(bytes)) return FileKind::kCommandFile;
  bool executeName = name.rfind("X.", 0) == 0 || name.rfind("BX.", 0) == 0 ||
                     EndsWithNoCase(name, ".xqt") || EndsWithNoCase(name, ".b");
  if (executeName) return FileKind::kExecuteFile;
  bool dataName = name.rfind("D.", 0) == 0 || EndsWithNoCase(name, ".dat") || name == "NewsOut";
  if (dataName) return FileKind::kDataFile;
  if (!IsText(bytes)) return FileKind::kUnknown;
  // A text under another name is a spool file only when it holds a mail or
  // an article.
  bool mail = bytes.rfind("From ", 0) == 0;
  bool article = false;
  // The search stops at the first empty line, the end of a header, so a "Newsgroups:" quoted in
  // the body does not make the text an article.
  for (std::string_view line : TextLines(bytes)) {
    if (line.empty()) break;
    if (line.size() >= 11 && EqualsNoCase(line.substr(0, 11), "Newsgroups:")) article = true;
  }
  return mail || article ? FileKind::kDataFile : FileKind::kText;
}

}  // namespace kelpie

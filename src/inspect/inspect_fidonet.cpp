// FidoNet files: packets (*.PKT) and stored messages (*.MSG), decoded by
// the gateway's own FidoNet decoders.
#include <cstring>

#include "core/text.h"
#include "fidonet_input/stored_message.h"
#include "inspect/fidonet_text.h"
#include "inspect/inspectors.h"

namespace kelpie {
namespace {

// A fixed string field that holds no NUL: the gateway reads one byte less.
void CheckFixedField(std::string_view bytes, std::size_t offset, std::size_t width, const char* name,
                     Inspection& inspection) {
  if (bytes.substr(offset, width).find('\0') == std::string_view::npos)
    inspection.ProblemAt(offset, Format("the %s field (%zu bytes) has no NUL: its last byte is lost", name, width));
}

}  // namespace

void InspectStoredMessage(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "FidoNet stored message";
  StoredMessageHeader header;
  if (!DecodeStoredMessageHeader(
          std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
          header)) {
    inspection.Problem(Format("%zu bytes: shorter than the 190-byte header, the gateway cannot read it",
                              bytes.size()));
    return;
  }
  inspection.Field("from", Printable(header.fromUserName) + Format(" at %d/%d", header.origNet, header.origNode));
  inspection.Field("to", Printable(header.toUserName) + Format(" at %d/%d", header.destNet, header.destNode));
  inspection.Field("subject", Printable(header.subject));
  inspection.Field("date", Printable(header.DateTime));
  inspection.Field("attributes", Format("0x%04x ", header.Attribute) + AttributeNames(header.Attribute));
  inspection.Field("other", Format("times read %d, cost %d, reply to %d, next reply %d, zones/points %d %d %d %d",
                                   header.timesRead, header.cost, header.replyTo, header.nextReply, header.destZone,
                                   header.origZone, header.destPoint, header.origPoint));
  if (header.Attribute & kAttributeSent) inspection.Show("Sent is set: the netmail scan passes this message over");
  if (header.Attribute & kAttributeFileAttached)
    inspection.Show("FileAttached is set: the subject names the attached file " + Printable(header.subject));
  CheckFixedField(bytes, 0, kUserNameField, "from-user name", inspection);
  CheckFixedField(bytes, kUserNameField, kUserNameField, "to-user name", inspection);
  CheckFixedField(bytes, 2 * kUserNameField, kSubjectField, "subject", inspection);
  CheckFixedField(bytes, 2 * kUserNameField + kSubjectField, kDateTimeField, "date", inspection);

  std::string_view text = bytes.substr(kStoredHeaderSize);
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    ShowFidonetText(text, kStoredHeaderSize, inspection);
    inspection.Show("the text ends at the end of the file, without its NUL");
    return;
  }
  ShowFidonetText(text.substr(0, nul), kStoredHeaderSize, inspection);
  if (std::size_t after = text.size() - nul - 1; after > 0)
    inspection.ProblemAt(kStoredHeaderSize + nul + 1,
                         Format("%zu bytes after the text's NUL are never read", after));
}

}  // namespace kelpie

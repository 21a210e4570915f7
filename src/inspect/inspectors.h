// The inspector of each kind of file. Each fills `inspection` (kind, count,
// readable lines, problems) from the file's path and its bytes.
#pragma once

#include <string>
#include <string_view>

#include "inspect/inspection.h"

namespace kelpie {

void InspectPacket(std::string_view bytes, Inspection& inspection);
void InspectStoredMessage(std::string_view bytes, Inspection& inspection);
void InspectExecuteFile(const std::string& path, std::string_view bytes, Inspection& inspection);
void InspectCommandFile(const std::string& path, std::string_view bytes, Inspection& inspection);
void InspectDataFile(const std::string& path, std::string_view bytes, Inspection& inspection);
void InspectNewsBatch(std::string_view bytes, Inspection& inspection);
void InspectMessageIdHistory(std::string_view bytes, Inspection& inspection);
void InspectThreadMap(std::string_view bytes, Inspection& inspection);
void InspectStateFile(const std::string& path, std::string_view bytes, Inspection& inspection);
void InspectUndoJournal(std::string_view bytes, Inspection& inspection);
void InspectAreaMap(const std::string& path, Inspection& inspection);
void InspectBundleList(std::string_view bytes, Inspection& inspection);
void InspectStatistics(std::string_view bytes, Inspection& inspection);
void InspectConfiguration(const std::string& path, Inspection& inspection);

/// The last part of a path.
std::string BaseNameOfPath(const std::string& path);

}  // namespace kelpie

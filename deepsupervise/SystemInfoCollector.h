// Collection of the client terminal's information into a DSWindowsSystemInfo: the
// time, the host name, up to two network adapters, the system's version, the disk,
// processor and BIOS serial numbers, the system drive's description and a status that
// says whether the record is complete.
#ifndef DS_SYSTEM_INFO_COLLECTOR_H
#define DS_SYSTEM_INFO_COLLECTOR_H

#include <string>
#include <vector>

#include "deepsupervise/SystemInfoRecords.h"
#include "deepsupervise/TerminalProbe.h"

namespace zelvo_deep_supervise {

// Fills the record from the probe's answers: the record is zeroed after its first
// byte, InfoType becomes '1', every member that cannot be had stays empty and the
// status is '0' when the counted members are all present, else '3'.
void CollectLocalSystemInfo(CTerminalProbe *probe, DSWindowsSystemInfo *record);

// Drop spaces, CR and LF at the start or at the end of a text.
void TrimLeadingBlanks(std::string &text);
void TrimTrailingBlanks(std::string &text);

// A value as the system wrote it, made into one member's text: leading blanks dropped,
// cut at the first line end, trailing blanks dropped, at most maxLength characters.
std::string CleanProbeValue(const std::string &raw, size_t maxLength);

// The up to two adapters the record names: up adapters with a real physical address
// (the first two listed), then adapters that are not up (the first two listed).
std::vector<TAdapterRecord> ChooseAdapters(const std::vector<TAdapterRecord> &adapters);

// The physical address as 12 upper-case hexadecimal digits.
std::string MacText(const unsigned char mac[6]);

} // namespace zelvo_deep_supervise

#endif

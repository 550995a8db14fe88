// The terminal-information records that the core encrypts besides the two of the
// public interface (DSOfflineRecord, DSAdditionalInfo). Zero-filled before they are
// filled; texts are zero-terminated within their width.
#ifndef DS_SYSTEM_INFO_RECORDS_H
#define DS_SYSTEM_INFO_RECORDS_H

#include "DeepSuperviseUserApi.h"

namespace zelvo_deep_supervise {

// The client terminal's information, filled by CollectLocalSystemInfo. Every member
// but CollectStatus is serialised, in member order.
struct DSWindowsSystemInfo
{
	char InfoType;            // '1'
	char CollectTime[20];     // "%Y-%m-%d %H:%M:%S"
	char IPAddress1[40];      // address of the first chosen network adapter
	char IPAddress2[40];      // of the second
	char MacAddress1[13];     // 12 upper-case hexadecimal digits
	char MacAddress2[13];
	char HostName[10];        // at most 9 bytes
	char OSVersion[6];        // first 5 characters of the system's version text
	char DiskSerial[17];      // at most 16 characters
	char CpuID[17];           // at most 16 characters
	char BiosSerial[11];      // at most 10 characters
	char SystemDriveInfo[25]; // at most 24 characters
	char CollectStatus;       // '0' complete, '3' incomplete; not serialised
};

// The first ten members of DSWindowsSystemInfo.
struct DSTenFieldInfo
{
	char InfoType;
	char CollectTime[20];
	char IPAddress1[40];
	char IPAddress2[40];
	char MacAddress1[13];
	char MacAddress2[13];
	char HostName[10];
	char OSVersion[6];
	char DiskSerial[17];
	char CpuID[17];
};

// The first eleven members of DSWindowsSystemInfo.
struct DSElevenFieldInfo
{
	char InfoType;
	char CollectTime[20];
	char IPAddress1[40];
	char IPAddress2[40];
	char MacAddress1[13];
	char MacAddress2[13];
	char HostName[10];
	char OSVersion[6];
	char DiskSerial[17];
	char CpuID[17];
	char BiosSerial[11];
};

// Width of the last text of DSNineFieldInfo and DSFifteenFieldInfo.
const int DS_LAST_FIELD_WIDTH = 64;

// Nine fields: the common head, then texts of the widths below, serialised in order.
struct DSNineFieldInfo
{
	char InfoType;
	char CollectTime[20];
	char IPAddress[40];
	char Field4[18];
	char Field5[6];
	char Field6[10];
	char Field7[13];
	char Field8[13];
	char Field9[DS_LAST_FIELD_WIDTH];
};

// Fifteen fields: the common head, then texts of the widths below, serialised in order.
struct DSFifteenFieldInfo
{
	char InfoType;
	char CollectTime[20];
	char IPAddress[40];
	char Field4[18];
	char Field5[6];
	char Field6[10];
	char Field7[13];
	char Field8[16];
	char Field9[16];
	char Field10[15];
	char Field11[13];
	char Field12[12];
	char Field13[13];
	char Field14[16];
	char Field15[DS_LAST_FIELD_WIDTH];
};

} // namespace zelvo_deep_supervise

#endif

// What the terminal collector asks of the running system, one question per call, so
// the collection logic can run on recorded answers. Every call returns false when the
// system cannot answer; the collector then leaves the members it would fill empty.
#ifndef DS_TERMINAL_PROBE_H
#define DS_TERMINAL_PROBE_H

#include <ctime>
#include <string>
#include <vector>

namespace zelvo_deep_supervise {

// One network adapter as the system lists it.
struct TAdapterRecord
{
	std::string Name;
	bool bUp;                    // up and running
	std::string Address;         // its last IPv4 address as dotted text, empty when none
	unsigned char Mac[6];        // its physical address, zero when it has none
};

// The file system that holds the system.
struct TSystemDriveRecord
{
	std::string Root;            // the drive's name ("/" here)
	unsigned int VolumeSerial;   // the volume's serial number, 0 when unknown
	std::string FileSystem;      // type of the file system, empty when unknown
	unsigned long long SizeBytes; // its size, 0 when unknown
};

class CTerminalProbe
{
public:
	virtual ~CTerminalProbe() {}
	// The calendar time now.
	virtual bool GetTime(time_t *now) = 0;
	// The system's version text (its first 5 characters are kept).
	virtual bool GetOsVersion(std::string &version) = 0;
	// The host name into a zero-filled buffer of 256 bytes.
	virtual bool GetHostName(char name[256]) = 0;
	// The adapters in the order the system lists them.
	virtual bool ListAdapters(std::vector<TAdapterRecord> &adapters) = 0;
	// The serial numbers, as the system writes them (blanks and line ends included).
	virtual bool GetBiosSerial(std::string &serial) = 0;
	virtual bool GetDiskSerial(std::string &serial) = 0;
	virtual bool GetProcessorId(std::string &id) = 0;
	virtual bool GetSystemDrive(TSystemDriveRecord &drive) = 0;
};

// The probe of the running Linux system: uname, gethostname, getifaddrs, /sys, cpuid,
// statvfs and /proc; it starts no process. One object serves every caller.
CTerminalProbe *GetLinuxTerminalProbe();

} // namespace zelvo_deep_supervise

#endif

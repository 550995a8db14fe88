// The terminal probe of a running Linux system. It reads files and calls the C library
// only; it starts no process.
#include "deepsupervise/TerminalProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/Clock.h"
#include "platform/PlatformHost.h"

namespace zelvo_deep_supervise {

namespace {

// Reads at most maxBytes of a small file (a /sys or /proc entry).
bool ReadSmallFile(const std::string &path, std::string &content, size_t maxBytes = 4096)
{
	content.clear();
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
	{
		return false;
	}
	char buffer[4096];
	while (content.size() < maxBytes)
	{
		size_t want = std::min(sizeof(buffer), maxBytes - content.size());
		ssize_t got = read(fd, buffer, want);
		if (got < 0 && errno == EINTR)
		{
			continue;
		}
		if (got <= 0)
		{
			break;
		}
		content.append(buffer, static_cast<size_t>(got));
	}
	close(fd);
	return true;
}

// A serial number as the file holds it, when it holds anything but blanks.
bool ReadSerialFile(const std::string &path, std::string &serial)
{
	std::string content;
	if (!ReadSmallFile(path, content))
	{
		return false;
	}
	if (content.find_first_not_of(" \t\r\n", 0) == std::string::npos)
	{
		return false;
	}
	serial = content;
	return true;
}

// The unit serial number page of a SCSI disk: a 4-byte header, then the serial.
bool ReadVpdSerial(const std::string &path, std::string &serial)
{
	std::string page;
	if (!ReadSmallFile(path, page) || page.size() < 4)
	{
		return false;
	}
	size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
	length = std::min(length, page.size() - 4);
	std::string value = page.substr(4, length);
	if (value.find_first_not_of(" \t\r\n", 0) == std::string::npos)
	{
		return false;
	}
	serial = value;
	return true;
}

bool ReadBlockDeviceSerial(const std::string &deviceDir, std::string &serial)
{
	return ReadSerialFile(deviceDir + "/serial", serial) || ReadSerialFile(deviceDir + "/device/serial", serial) ||
		ReadVpdSerial(deviceDir + "/device/vpd_pg80", serial);
}

std::vector<std::string> ListDirectory(const std::string &path)
{
	std::vector<std::string> names;
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr)
	{
		return names;
	}
	while (struct dirent *entry = readdir(dir))
	{
		if (entry->d_name[0] != '.')
		{
			names.push_back(entry->d_name);
		}
	}
	closedir(dir);
	std::sort(names.begin(), names.end());
	return names;
}

// The /sys directory of the whole disk under a block device: a partition's parent,
// and for a mapped device (LVM, RAID) the disk under its first underlying device.
bool FindDiskDirectory(std::string deviceDir, std::string &diskDir)
{
	for (int depth = 0; depth < 8; depth++)
	{
		char resolved[PATH_MAX];
		if (realpath(deviceDir.c_str(), resolved) == nullptr)
		{
			return false;
		}
		deviceDir = resolved;
		struct stat info;
		if (stat((deviceDir + "/partition").c_str(), &info) == 0)
		{
			deviceDir = deviceDir.substr(0, deviceDir.rfind('/'));
			continue;
		}
		std::vector<std::string> slaves = ListDirectory(deviceDir + "/slaves");
		if (!slaves.empty())
		{
			deviceDir += "/slaves/" + slaves[0];
			continue;
		}
		diskDir = deviceDir;
		return true;
	}
	return false;
}

bool IsVirtualBlockDevice(const std::string &name)
{
	static const char *const prefixes[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};
	for (const char *prefix : prefixes)
	{
		if (name.compare(0, strlen(prefix), prefix) == 0)
		{
			return true;
		}
	}
	return false;
}

class CLinuxTerminalProbe : public CTerminalProbe
{
public:
	bool GetTime(time_t *now) override
	{
		int milliseconds = 0;
		zelvo_zrk::GetClock()->RealTime(now, &milliseconds);
		return true;
	}

	// The kernel release stands for the system's version.
	bool GetOsVersion(std::string &version) override
	{
		struct utsname names;
		if (uname(&names) != 0)
		{
			return false;
		}
		version = names.release;
		return !version.empty();
	}

	bool GetHostName(char name[256]) override
	{
		memset(name, 0, 256);
		if (gethostname(name, 255) != 0)
		{
			memset(name, 0, 256);
			return false;
		}
		return true;
	}

	// The platform layer's adapter listing: up means up and running; the physical
	// address is the adapter's hardware address, its address its last IPv4 address.
	bool ListAdapters(std::vector<TAdapterRecord> &adapters) override
	{
		adapters.clear();
		std::vector<zelvo_zrk::TPlatformAdapter> listed;
		if (!zelvo_zrk::PlatformListAdapters(&listed))
		{
			return false;
		}
		for (const zelvo_zrk::TPlatformAdapter &entry : listed)
		{
			TAdapterRecord adapter;
			adapter.Name = entry.Name;
			adapter.bUp = entry.bUp;
			adapter.Address = entry.Addresses.empty() ? std::string() : entry.Addresses.back();
			memset(adapter.Mac, 0, sizeof(adapter.Mac));
			size_t length = std::min(static_cast<size_t>(entry.HardwareAddressLength), sizeof(adapter.Mac));
			memcpy(adapter.Mac, entry.HardwareAddress, length);
			adapters.push_back(adapter);
		}
		return true;
	}

	bool GetBiosSerial(std::string &serial) override
	{
		return ReadSerialFile("/sys/class/dmi/id/product_serial", serial);
	}

	// The disk holding the root file system; when that is no disk (a container's
	// overlay), the first disk listed in /sys/block that tells its serial.
	bool GetDiskSerial(std::string &serial) override
	{
		struct stat root;
		if (stat("/", &root) == 0 && major(root.st_dev) != 0)
		{
			char path[64];
			snprintf(path, sizeof(path), "/sys/dev/block/%u:%u", major(root.st_dev), minor(root.st_dev));
			std::string diskDir;
			if (FindDiskDirectory(path, diskDir) && ReadBlockDeviceSerial(diskDir, serial))
			{
				return true;
			}
		}
		for (const std::string &name : ListDirectory("/sys/block"))
		{
			if (!IsVirtualBlockDevice(name) && ReadBlockDeviceSerial("/sys/block/" + name, serial))
			{
				return true;
			}
		}
		return false;
	}

	// The processor ID in its usual form: the feature flags (EDX) and the signature
	// (EAX) of cpuid leaf 1, in hexadecimal.
	bool GetProcessorId(std::string &id) override
	{
#if defined(__x86_64__) || defined(__i386__)
		unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
		if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
		{
			return false;
		}
		char text[17];
		snprintf(text, sizeof(text), "%08X%08X", edx, eax);
		id = text;
		return true;
#else
		(void)id;
		return false;
#endif
	}

	// The root file system: its type from the mount table, its serial number from the
	// first 8 hexadecimal digits of its UUID, its size from statvfs.
	bool GetSystemDrive(TSystemDriveRecord &drive) override
	{
		drive.Root = "/";
		drive.VolumeSerial = 0;
		drive.FileSystem.clear();
		drive.SizeBytes = 0;

		std::string mounts;
		if (ReadSmallFile("/proc/self/mounts", mounts, 1 << 20))
		{
			size_t lineStart = 0;
			while (lineStart < mounts.size())
			{
				size_t lineEnd = mounts.find('\n', lineStart);
				if (lineEnd == std::string::npos)
				{
					lineEnd = mounts.size();
				}
				char device[256], mountPoint[256], type[64];
				std::string line = mounts.substr(lineStart, lineEnd - lineStart);
				// The last mount on "/" is the one in effect.
				if (sscanf(line.c_str(), "%255s %255s %63s", device, mountPoint, type) == 3 && strcmp(mountPoint, "/") == 0)
				{
					drive.FileSystem = type;
				}
				lineStart = lineEnd + 1;
			}
		}

		struct stat root;
		if (stat("/", &root) == 0)
		{
			for (const std::string &uuid : ListDirectory("/dev/disk/by-uuid"))
			{
				struct stat device;
				if (stat(("/dev/disk/by-uuid/" + uuid).c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
					device.st_rdev == root.st_dev)
				{
					drive.VolumeSerial = SerialOfUuid(uuid);
					break;
				}
			}
		}

		struct statvfs volume;
		if (statvfs("/", &volume) == 0)
		{
			drive.SizeBytes = static_cast<unsigned long long>(volume.f_blocks) * volume.f_frsize;
		}
		return true;
	}

private:
	static unsigned int SerialOfUuid(const std::string &uuid)
	{
		unsigned int serial = 0;
		int digits = 0;
		for (char c : uuid)
		{
			int value = -1;
			if (c >= '0' && c <= '9')
				value = c - '0';
			else if (c >= 'a' && c <= 'f')
				value = c - 'a' + 10;
			else if (c >= 'A' && c <= 'F')
				value = c - 'A' + 10;
			if (value < 0)
			{
				continue;
			}
			serial = (serial << 4) | static_cast<unsigned int>(value);
			if (++digits == 8)
			{
				break;
			}
		}
		return serial;
	}
};

} // namespace

CTerminalProbe *GetLinuxTerminalProbe()
{
	// Never destroyed: an API object's thread may collect the terminal's information
	// while the process ends.
	static CLinuxTerminalProbe *probe = new CLinuxTerminalProbe;
	return probe;
}

} // namespace zelvo_deep_supervise

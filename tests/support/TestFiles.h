// Files for tests: a scratch folder of a test's own and a file read whole. Plain system
// headers only, so that any test program may use it.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

// A folder of its own under /tmp, removed with everything in it.
class CScratchFolder
{
public:
	CScratchFolder()
	{
		char folder[] = "/tmp/qorv_test_XXXXXX";
		m_Path = mkdtemp(folder) != nullptr ? folder : "/tmp";
	}
	~CScratchFolder()
	{
		if (m_Path != "/tmp")
			(void)system(("rm -rf '" + m_Path + "'").c_str());
	}
	CScratchFolder(const CScratchFolder &) = delete;
	CScratchFolder &operator=(const CScratchFolder &) = delete;

	// The flow path: the folder with a trailing slash.
	std::string FlowPath() const { return m_Path + "/"; }
	std::string File(const std::string &name) const { return m_Path + "/" + name; }

private:
	std::string m_Path;
};

// A whole file's bytes; whenMissing when it cannot be opened (the default tells a
// missing file from an empty one).
inline std::string ReadWholeFile(const std::string &path, const std::string &whenMissing = "<missing>")
{
	FILE *file = fopen(path.c_str(), "rb");
	if (file == nullptr)
		return whenMissing;
	std::string text;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
		text.append(buffer, n);
	fclose(file);
	return text;
}

// Replaces the file's bytes with the text; false when it cannot be written.
inline bool WriteWholeFile(const std::string &path, const std::string &text)
{
	FILE *file = fopen(path.c_str(), "wb");
	if (file == nullptr)
		return false;
	bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
	return fclose(file) == 0 && written;
}

// Every name in the folder but "." and "..", in order; none when it cannot be listed.
inline std::vector<std::string> FolderNames(const std::string &folder)
{
	std::vector<std::string> names;
	DIR *listing = opendir(folder.c_str());
	if (listing == nullptr)
		return names;
	while (struct dirent *entry = readdir(listing)) {
		std::string name = entry->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	closedir(listing);
	std::sort(names.begin(), names.end());
	return names;
}

// The text of the symbolic link at the path; "<no link>" when there is none.
inline std::string LinkText(const std::string &path)
{
	char text[4096];
	ssize_t length = readlink(path.c_str(), text, sizeof(text));
	return length < 0 ? std::string("<no link>") : std::string(text, static_cast<size_t>(length));
}

// A group other than its own that the process may give its files: any as root (65534,
// nobody's), else one of its other groups; its own when it has none.
inline gid_t AnotherGroup()
{
	const gid_t NOBODY = 65534;
	if (geteuid() == 0)
		return NOBODY;
	gid_t groups[256];
	int count = getgroups(256, groups);
	for (int i = 0; i < count; i++) {
		if (groups[i] != getegid())
			return groups[i];
	}
	return getegid();
}

#endif

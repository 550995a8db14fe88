// Files for tests: a scratch folder of a test's own and a file read whole. Plain system
// headers only, so that any test program may use it.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

// A file's content replaced whole or not at all (PlatformReplaceFileWhole): a regular
// file or a missing one gets exactly the new bytes, private to the user, with nothing
// left beside it; anything else at the path is left as it is; a write the system refuses
// leaves the previous content; writers at once leave one whole content, never a mix.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformFile.h"
#include "support/TestFiles.h"

using namespace zelvo_zrk;

namespace {

// The names in the folder, but . and ..
std::vector<std::string> Names(const CScratchFolder &folder)
{
	std::vector<std::string> names;
	DIR *listing = opendir(folder.File("").c_str());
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

bool Replace(const std::string &path, const std::string &text)
{
	return PlatformReplaceFileWhole(path.c_str(), text.data(), text.size());
}

} // namespace

TEST(ReplaceFileWhole, ARegularOrMissingFileGetsExactlyTheNewBytes)
{
	struct TCase
	{
		const char *name;
		bool exists;
		const char *before;
		mode_t mode;
		const char *after;
	};
	const TCase cases[] = {
		{"missing", false, "", 0, "1,20260105,3\n"},
		{"shorter before", true, "1,,0\n", 0600, "1,20260105,3\n"},
		{"longer before: no tail stays", true, "1,20260105,3\nand a long tail\n", 0600, "1,,0\n"},
		{"readable by others before", true, "1,,0\n", 0644, "1,20260105,3\n"},
		{"empty content", true, "1,,0\n", 0600, ""},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		const std::string path = folder.File("record");
		if (c.exists) {
			ASSERT_TRUE(WriteWholeFile(path, c.before));
			ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
		}
		ASSERT_TRUE(Replace(path, c.after)) << strerror(errno);
		EXPECT_EQ(ReadWholeFile(path), c.after);
		struct stat status;
		ASSERT_EQ(lstat(path.c_str(), &status), 0);
		EXPECT_TRUE(S_ISREG(status.st_mode));
		EXPECT_EQ(status.st_mode & 07777, 0600u); // a state file is private to the user
		EXPECT_EQ(Names(folder), std::vector<std::string>{"record"});
	}
}

TEST(ReplaceFileWhole, WhatIsNotARegularFileIsLeftAsItIs)
{
	CScratchFolder folder;
	const std::string target = folder.File("target");
	ASSERT_TRUE(WriteWholeFile(target, "1,20260105,3\n"));
	struct TCase
	{
		const char *name;
		std::string path;
		int error;
	};
	const TCase cases[] = {
		// Nothing is written through a link, or in place of it.
		{"a link to a regular file", folder.File("link"), EPERM},
		{"a link to a device", folder.File("null"), EPERM},
		{"a link to no file", folder.File("dangling"), EPERM},
		{"a pipe", folder.File("pipe"), EPERM},
		{"a folder", folder.File("folder"), EPERM},
		{"in a missing folder", folder.File("missing/record"), ENOENT},
	};
	ASSERT_EQ(symlink(target.c_str(), cases[0].path.c_str()), 0);
	ASSERT_EQ(symlink("/dev/null", cases[1].path.c_str()), 0);
	ASSERT_EQ(symlink(folder.File("nothing").c_str(), cases[2].path.c_str()), 0);
	ASSERT_EQ(mkfifo(cases[3].path.c_str(), 0600), 0);
	ASSERT_EQ(mkdir(cases[4].path.c_str(), 0700), 0);
	const std::vector<std::string> names = Names(folder);
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		struct stat before = {};
		lstat(c.path.c_str(), &before);
		errno = 0;
		EXPECT_FALSE(Replace(c.path, "1,,0\n"));
		EXPECT_EQ(errno, c.error);
		struct stat after = {};
		lstat(c.path.c_str(), &after);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(ReadWholeFile(target), "1,20260105,3\n");
		EXPECT_EQ(Names(folder), names);
	}
	EXPECT_FALSE(PlatformReplaceFileWhole(nullptr, "x", 1));
	EXPECT_EQ(errno, EINVAL);
}

TEST(ReplaceFileWholeDeathTest, AWriteTheSystemRefusesLeavesThePreviousContent)
{
	CScratchFolder folder;
	const std::string path = folder.File("record");
	ASSERT_TRUE(WriteWholeFile(path, "1,20260105,3\n"));
	// In a child whose files may grow to 4 bytes: the first write takes 4 bytes of the
	// record, the next is refused (EFBIG).
	EXPECT_EXIT(
		{
			signal(SIGXFSZ, SIG_IGN);
			struct rlimit limit;
			limit.rlim_cur = 4;
			limit.rlim_max = 4;
			if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
				_exit(2);
			errno = 0;
			if (Replace(path, "1,20260106,4\n"))
				_exit(3);
			_exit(errno == EFBIG ? 0 : 4);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_EQ(ReadWholeFile(path), "1,20260105,3\n");
	EXPECT_EQ(Names(folder), std::vector<std::string>{"record"});
}

TEST(ReplaceFileWhole, WritersAtOnceLeaveOneWholeContentAtEveryMoment)
{
	CScratchFolder folder;
	const std::string path = folder.File("record");
	// Contents of different lengths, so that a mix or a part of one is none of them.
	const std::vector<std::string> contents = {
		"1,,0\n", "1,20260105,3\n", "1,20260106,12345\n", "1,20260107,2147483647\n"};
	ASSERT_TRUE(Replace(path, contents[0]));
	const int ROUNDS = 40;
	std::atomic<int> writing{static_cast<int>(contents.size())};
	std::atomic<int> refused{0};
	std::vector<std::thread> writers;
	for (const std::string &content : contents) {
		writers.emplace_back([&, content] {
			for (int i = 0; i < ROUNDS; i++) {
				if (!Replace(path, content))
					refused++;
			}
			writing--;
		});
	}
	std::vector<std::string> seen;
	int reads = 0;
	while (writing > 0 || reads == 0) {
		std::string text = ReadWholeFile(path);
		reads++;
		if (std::find(contents.begin(), contents.end(), text) == contents.end())
			seen.push_back(text);
	}
	for (std::thread &writer : writers)
		writer.join();
	EXPECT_EQ(refused.load(), 0);
	EXPECT_EQ(seen, std::vector<std::string>()) << "read " << reads << " times";
	EXPECT_NE(std::find(contents.begin(), contents.end(), ReadWholeFile(path)), contents.end());
	EXPECT_EQ(Names(folder), std::vector<std::string>{"record"});
}

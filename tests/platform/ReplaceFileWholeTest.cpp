// A file's content replaced whole or not at all (PlatformReplaceFileWhole): a regular
// file or a missing one gets exactly the new bytes, keeping an existing file's mode,
// owner and group, with nothing left beside it; a link is followed to the file it names,
// which is replaced in its own folder, but in a shared folder with the sticky bit only a
// link no other user can have planted, at every step of the way; a file of other names,
// one whose owner and group a new file cannot have, or one on a full file system is
// written in place; anything else at the name is left as it is; a write the system
// refuses leaves the previous content; writers at once leave one whole content, never a
// mix. A file's start is read (PlatformReadFileStart) only from a regular file, through
// the same links, and no file at the name is told by the result. The file found is opened
// again through the calling thread's own descriptor of it, where /proc is the process
// file system and the file opened there is the one held; else by its name.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <iostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformFile.h"
#include "support/ForkedChild.h"
#include "support/TestFiles.h"

using namespace zelvo_zrk;

namespace {

// The names in the folder, but . and ..
std::vector<std::string> Names(const CScratchFolder &folder)
{
	return FolderNames(folder.File(""));
}

bool Replace(const std::string &path, const std::string &text)
{
	return PlatformReplaceFileWhole(path.c_str(), text.data(), text.size());
}

struct stat StatusOf(const std::string &path)
{
	struct stat status = {};
	lstat(path.c_str(), &status);
	return status;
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
		mode_t modeAfter;
	};
	const TCase cases[] = {
		{"missing: private to the user", false, "", 0, "1,20260105,3\n", 0600},
		{"shorter before", true, "1,,0\n", 0600, "1,20260105,3\n", 0600},
		{"longer before: no tail stays", true, "1,20260105,3\nand a long tail\n", 0600, "1,,0\n", 0600},
		{"readable by others before: still", true, "1,,0\n", 0644, "1,20260105,3\n", 0644},
		{"empty content", true, "1,,0\n", 0600, "", 0600},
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
		EXPECT_EQ(status.st_mode & 07777, c.modeAfter);
		EXPECT_EQ(Names(folder), std::vector<std::string>{"record"});
	}
}

TEST(ReplaceFileWhole, TheNewFileKeepsTheModeOwnerAndGroup)
{
	// Another owner only as root; a group of the process's own otherwise.
	const bool root = geteuid() == 0;
	const uid_t owner = root ? 65534 : geteuid();
	const gid_t group = AnotherGroup();
	if (group == getegid())
		std::cout << "No other group to give a file: the group kept is the process's own.\n";
	const mode_t modes[] = {0600, 0640, 0644, 0604, 0660, 0400};
	for (mode_t mode : modes) {
		SCOPED_TRACE("mode 0" + std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) +
			std::to_string(mode & 7));
		if (!root && (mode & 0200) == 0)
			continue; // a file the process may not write is left as it is
		CScratchFolder folder;
		const std::string path = folder.File("record");
		ASSERT_TRUE(WriteWholeFile(path, "1,20260105,3\n"));
		ASSERT_EQ(chown(path.c_str(), owner, group), 0) << strerror(errno);
		ASSERT_EQ(chmod(path.c_str(), mode), 0);
		const struct stat before = StatusOf(path);
		ASSERT_TRUE(Replace(path, "1,20260106,4\n")) << strerror(errno);
		const struct stat after = StatusOf(path);
		EXPECT_EQ(ReadWholeFile(path), "1,20260106,4\n");
		EXPECT_NE(after.st_ino, before.st_ino); // replaced, not written in place
		EXPECT_EQ(after.st_mode & 07777, mode);
		EXPECT_EQ(after.st_uid, owner);
		EXPECT_EQ(after.st_gid, group);
		EXPECT_EQ(Names(folder), std::vector<std::string>{"record"});
	}
}

TEST(ReplaceFileWhole, ALinkIsFollowedToTheFileItNames)
{
	enum TLink
	{
		BY_WHOLE_PATH,
		FROM_ITS_OWN_FOLDER,
		TO_A_LINK,
	};
	struct TCase
	{
		const char *name;
		TLink link;
		bool targetExists;
	};
	const TCase cases[] = {
		{"a link by the file's whole path", BY_WHOLE_PATH, true},
		{"a link from its own folder (../)", FROM_ITS_OWN_FOLDER, true},
		{"a link to a link beside it", TO_A_LINK, true},
		{"a link to no file yet: the file is made", BY_WHOLE_PATH, false},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		// The link's folder and the folder of the file it names.
		CScratchFolder folder;
		CScratchFolder elsewhere;
		const std::string target = elsewhere.File("record");
		if (c.targetExists) {
			ASSERT_TRUE(WriteWholeFile(target, "1,20260105,3\n"));
			ASSERT_EQ(chmod(target.c_str(), 0644), 0);
		}
		const std::string name = folder.File("record");
		if (c.link == FROM_ITS_OWN_FOLDER) {
			const std::string elsewhereName = target.substr(0, target.rfind('/'));
			ASSERT_EQ(symlink(("../" + elsewhereName.substr(elsewhereName.rfind('/') + 1) + "/record").c_str(),
						  name.c_str()),
				0);
		} else if (c.link == TO_A_LINK) {
			ASSERT_EQ(symlink("hop", name.c_str()), 0);
			ASSERT_EQ(symlink(target.c_str(), folder.File("hop").c_str()), 0);
		} else {
			ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
		}
		const std::vector<std::string> names = Names(folder);
		const std::string text = LinkText(name);

		ASSERT_TRUE(Replace(name, "1,20260106,4\n")) << strerror(errno);
		EXPECT_EQ(ReadWholeFile(target), "1,20260106,4\n");
		EXPECT_TRUE(S_ISLNK(StatusOf(name).st_mode));
		EXPECT_EQ(LinkText(name), text);
		EXPECT_EQ(StatusOf(target).st_mode & 07777, c.targetExists ? 0644u : 0600u);
		// Replaced from beside the file: nothing stays in either folder.
		EXPECT_EQ(Names(folder), names);
		EXPECT_EQ(Names(elsewhere), std::vector<std::string>{"record"});
	}
}

TEST(ReplaceFileWhole, AFileOfOtherNamesIsWrittenInPlace)
{
	// Every name keeps seeing the same file, with exactly the new bytes.
	struct TCase
	{
		const char *name;
		const char *before;
		const char *after;
	};
	const TCase cases[] = {
		{"as long as before", "1,20260105,3\n", "1,20260106,4\n"},
		{"longer", "1,,0\n", "1,20260106,4\n"},
		{"shorter: no tail stays", "1,20260105,3\nand a long tail\n", "1,,0\n"},
		{"empty", "1,20260105,3\n", ""},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		const std::string path = folder.File("record");
		const std::string other = folder.File("other");
		ASSERT_TRUE(WriteWholeFile(path, c.before));
		ASSERT_EQ(chmod(path.c_str(), 0640), 0);
		ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
		const struct stat before = StatusOf(path);
		ASSERT_TRUE(Replace(path, c.after)) << strerror(errno);
		EXPECT_EQ(ReadWholeFile(path), c.after);
		EXPECT_EQ(ReadWholeFile(other), c.after);
		const struct stat after = StatusOf(path);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_nlink, 2u);
		EXPECT_EQ(after.st_mode & 07777, 0640u);
		EXPECT_EQ(Names(folder), (std::vector<std::string>{"other", "record"}));
	}
}

TEST(ReplaceFileWhole, WhatIsNotARegularFileIsLeftAsItIs)
{
	CScratchFolder folder;
	struct TCase
	{
		const char *name;
		std::string path;
		int error;
	};
	// Nothing is opened there: a pipe without a reader would hold an open for writing.
	const TCase cases[] = {
		{"a link to a device", folder.File("null"), EPERM},
		{"a link to a pipe", folder.File("to-pipe"), EPERM},
		{"a pipe", folder.File("pipe"), EPERM},
		{"a folder", folder.File("folder"), EPERM},
		{"a link to a folder", folder.File("to-folder"), EPERM},
		{"a link to itself", folder.File("loop"), ELOOP},
		{"a link into a missing folder", folder.File("to-missing"), ENOENT},
		{"in a missing folder", folder.File("missing/record"), ENOENT},
	};
	ASSERT_EQ(symlink("/dev/null", cases[0].path.c_str()), 0);
	ASSERT_EQ(symlink("pipe", cases[1].path.c_str()), 0);
	ASSERT_EQ(mkfifo(cases[2].path.c_str(), 0600), 0);
	ASSERT_EQ(mkdir(cases[3].path.c_str(), 0700), 0);
	ASSERT_EQ(symlink("folder", cases[4].path.c_str()), 0);
	ASSERT_EQ(symlink("loop", cases[5].path.c_str()), 0);
	ASSERT_EQ(symlink("missing/record", cases[6].path.c_str()), 0);
	const std::vector<std::string> names = Names(folder);
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		const struct stat before = StatusOf(c.path);
		errno = 0;
		EXPECT_FALSE(Replace(c.path, "1,,0\n"));
		EXPECT_EQ(errno, c.error);
		const struct stat after = StatusOf(c.path);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(Names(folder), names);
	}
	EXPECT_EQ(StatusOf(folder.File("folder")).st_nlink, 2u); // nothing made in it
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

namespace {

const uid_t NOBODY = 65534;

// The start of the file as PlatformReadFileStart reads it (at most 64 bytes), "<no file>"
// where it tells there is none (errno ENOENT with it), or "<error N>" with its errno.
std::string ReadStart(const std::string &path)
{
	char buffer[64];
	errno = 0;
	long long length = PlatformReadFileStart(path.c_str(), buffer, sizeof(buffer));
	if (length == PLATFORM_READ_NO_FILE)
		return errno == ENOENT ? "<no file>" : "<no file, errno " + std::to_string(errno) + ">";
	if (length < 0)
		return "<error " + std::to_string(errno) + ">";
	return std::string(buffer, static_cast<size_t>(length));
}

// A folder made in the scratch folder with the mode and owner given (chmod after chown,
// so a sticky bit stays).
void MakeFolder(const std::string &path, mode_t mode, uid_t owner)
{
	ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path << ": " << strerror(errno);
	ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << strerror(errno);
	ASSERT_EQ(chmod(path.c_str(), mode), 0) << strerror(errno);
}

void MakeLink(const std::string &text, const std::string &path, uid_t owner)
{
	ASSERT_EQ(symlink(text.c_str(), path.c_str()), 0) << path << ": " << strerror(errno);
	ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << strerror(errno);
}

} // namespace

TEST(ReplaceFileWhole, ALinkInASharedStickyFolderIsFollowedOnlyWhereNoOtherUserCanHavePlantedIt)
{
	// Links of other owners can be made only as root; root is then the process's user.
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: links of another owner than the process's cannot be made";
	struct TCase
	{
		const char *name;
		mode_t folderMode;
		uid_t folderOwner;
		uid_t linkOwner;
		bool followed;
	};
	const TCase cases[] = {
		{"sticky, every user's: another user's link", 01777, 0, NOBODY, false},
		{"sticky, every user's: the process's own link", 01777, 0, 0, true},
		{"sticky, every user's: the folder owner's link", 01777, NOBODY, NOBODY, true},
		{"sticky, every user's, another's folder: a third user's link", 01777, NOBODY, NOBODY - 1, false},
		{"every user's, not sticky: another user's link", 0777, 0, NOBODY, true},
		{"sticky, only the group's: another user's link", 01770, 0, NOBODY, true},
		{"sticky, only the owner's: another user's link", 01755, 0, NOBODY, true},
	};
	for (const TCase &c : cases) {
		for (bool targetExists : {true, false}) {
			SCOPED_TRACE(std::string(c.name) + (targetExists ? "" : ", to no file yet"));
			CScratchFolder scratch;
			const std::string shared = scratch.File("shared");
			const std::string elsewhere = scratch.File("elsewhere");
			MakeFolder(shared, c.folderMode, c.folderOwner);
			MakeFolder(elsewhere, 0700, 0);
			const std::string target = elsewhere + "/target";
			if (targetExists) {
				ASSERT_TRUE(WriteWholeFile(target, "not a record\n"));
				ASSERT_EQ(chmod(target.c_str(), 0640), 0);
			}
			const std::string name = shared + "/record";
			MakeLink(target, name, c.linkOwner);
			const struct stat before = StatusOf(target);

			EXPECT_EQ(ReadStart(name), c.followed ? (targetExists ? "not a record\n" : "<no file>") : "<error 13>");
			errno = 0;
			EXPECT_EQ(Replace(name, "1,20260106,4\n"), c.followed);
			if (c.followed) {
				EXPECT_EQ(ReadWholeFile(target), "1,20260106,4\n");
				EXPECT_EQ(StatusOf(target).st_mode & 07777, targetExists ? 0640u : 0600u);
			} else {
				EXPECT_EQ(errno, EACCES);
				EXPECT_EQ(ReadWholeFile(target), targetExists ? "not a record\n" : "<missing>");
				EXPECT_EQ(StatusOf(target).st_ino, before.st_ino);
				EXPECT_EQ(StatusOf(target).st_mode, before.st_mode);
			}
			// The link stays; nothing is made beside it or beside the target.
			EXPECT_TRUE(S_ISLNK(StatusOf(name).st_mode));
			EXPECT_EQ(LinkText(name), target);
			EXPECT_EQ(Names(scratch), (std::vector<std::string>{"elsewhere", "shared"}));
			EXPECT_EQ(FolderNames(shared), std::vector<std::string>{"record"});
			EXPECT_EQ(FolderNames(elsewhere),
				c.followed || targetExists ? std::vector<std::string>{"target"} : std::vector<std::string>());
		}
	}
}

TEST(ReplaceFileWhole, EveryLinkOnTheWayIsHeldToTheRule)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: links of another owner than the process's cannot be made";
	// Two shared sticky folders; the record lies beyond links in them.
	struct TCase
	{
		const char *name;
		// The path the record is written at, in the scratch folder; the links are made by
		// the case's set-up below.
		const char *path;
		bool followed;
	};
	const TCase cases[] = {
		{"the process's own link to another user's link", "shared/own", false},
		{"another user's link to a folder, on the way", "shared/their-folder/record", false},
		{"the process's own link to a folder, on the way", "shared/own-folder/record", true},
		{"a link on the way into the shared folder, then its own link", "into-shared/own", false},
		{"a relative chain up and back: own links only", "shared/own-up", true},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder scratch;
		MakeFolder(scratch.File("shared"), 01777, 0);
		MakeFolder(scratch.File("other-shared"), 01777, 0);
		MakeFolder(scratch.File("elsewhere"), 0700, 0);
		const std::string target = scratch.File("elsewhere/record");
		ASSERT_TRUE(WriteWholeFile(target, "1,20260105,3\n"));
		// The process's own links and another user's.
		MakeLink("../other-shared/theirs", scratch.File("shared/own"), 0);
		MakeLink(target, scratch.File("other-shared/theirs"), NOBODY);
		MakeLink(scratch.File("elsewhere"), scratch.File("shared/their-folder"), NOBODY);
		MakeLink("../elsewhere", scratch.File("shared/own-folder"), 0);
		MakeLink("shared", scratch.File("into-shared"), 0);
		MakeLink("../shared/../elsewhere/record", scratch.File("shared/own-up"), 0);

		const std::string path = scratch.File(c.path);
		EXPECT_EQ(ReadStart(path), c.followed ? "1,20260105,3\n" : "<error 13>");
		EXPECT_EQ(Replace(path, "1,20260106,4\n"), c.followed);
		EXPECT_EQ(ReadWholeFile(target), c.followed ? "1,20260106,4\n" : "1,20260105,3\n");
		EXPECT_EQ(Names(scratch), (std::vector<std::string>{"elsewhere", "into-shared", "other-shared", "shared"}));
	}
}

TEST(ReplaceFileWholeDeathTest, WhereTheNewFileCannotHaveTheOwnerAndGroupTheFileIsWrittenInPlace)
{
	// Written by user 65534, who may write the file but not give a new one its owner or
	// group; only root can make such a file and become that user.
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: a file of an owner or group the process may not give cannot be made";
	struct TCase
	{
		const char *name;
		uid_t owner;
		gid_t group;
		mode_t mode;
	};
	const TCase cases[] = {
		{"another user's file", 0, 0, 0666},
		{"the writer's file in a group the writer is not in", NOBODY, 0, 0660},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder scratch;
		ASSERT_EQ(chmod(scratch.File("").c_str(), 0711), 0);
		const std::string folder = scratch.File("folder");
		MakeFolder(folder, 0777, 0);
		const std::string path = folder + "/record";
		ASSERT_TRUE(WriteWholeFile(path, "1,20260105,3\nand a long tail\n"));
		ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
		ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
		const struct stat before = StatusOf(path);
		EXPECT_EXIT(
			{
				if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
					setresuid(NOBODY, NOBODY, NOBODY) != 0)
					_exit(2);
				_exit(Replace(path, "1,20260106,4\n") ? 0 : 3);
			},
			::testing::ExitedWithCode(0), "");
		const struct stat after = StatusOf(path);
		EXPECT_EQ(ReadWholeFile(path), "1,20260106,4\n");
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_uid, c.owner);
		EXPECT_EQ(after.st_gid, c.group);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"record"});
	}
}

namespace {

// A small file system of its own (tmpfs) mounted on a folder for the test's life, as
// root; WhyNot says why there is none.
class CSmallFileSystem
{
public:
	explicit CSmallFileSystem(const std::string &folder) : m_Folder(folder)
	{
		if (geteuid() != 0) {
			WhyNot = "not root: no file system can be mounted";
		} else if (mkdir(folder.c_str(), 0700) != 0) {
			WhyNot = "cannot make " + folder + ": " + strerror(errno);
		} else if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
			WhyNot = "cannot mount a tmpfs here: " + std::string(strerror(errno));
		} else {
			m_bMounted = true;
		}
	}
	~CSmallFileSystem()
	{
		if (m_bMounted)
			umount2(m_Folder.c_str(), MNT_DETACH);
	}
	// Writes a file until the file system has no room left.
	bool Fill()
	{
		FILE *file = fopen((m_Folder + "/filler").c_str(), "wb");
		if (file == nullptr)
			return false;
		setvbuf(file, nullptr, _IONBF, 0);
		const std::string block(512, 'x');
		while (fwrite(block.data(), 1, block.size(), file) == block.size()) {
		}
		bool full = errno == ENOSPC;
		fclose(file);
		return full;
	}

	std::string WhyNot;

private:
	std::string m_Folder;
	bool m_bMounted = false;
};

} // namespace

TEST(ReplaceFileWhole, WithNoRoomForANewFileTheFileIsWrittenInPlace)
{
	CScratchFolder scratch;
	CSmallFileSystem full(scratch.File("small"));
	if (!full.WhyNot.empty())
		GTEST_SKIP() << full.WhyNot;
	const std::string path = scratch.File("small/record");
	const std::string missing = scratch.File("small/missing");
	ASSERT_TRUE(WriteWholeFile(path, "1,20260105,3\nand a long tail\n"));
	ASSERT_EQ(chmod(path.c_str(), 0640), 0);
	const struct stat before = StatusOf(path);
	ASSERT_TRUE(full.Fill());

	ASSERT_TRUE(Replace(path, "1,20260106,4\n")) << strerror(errno);
	EXPECT_EQ(ReadWholeFile(path), "1,20260106,4\n");
	const struct stat after = StatusOf(path);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mode, before.st_mode);
	// A file that is not there yet has no room of its own: it is not made.
	errno = 0;
	EXPECT_FALSE(Replace(missing, "1,20260106,4\n"));
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_EQ(FolderNames(scratch.File("small")), (std::vector<std::string>{"filler", "record"}));
}

TEST(ReadFileStartDeathTest, OnlyARegularFileIsReadAndNothingElseIsOpened)
{
	CScratchFolder folder;
	ASSERT_TRUE(WriteWholeFile(folder.File("record"), "1,20260105,3\n"));
	ASSERT_TRUE(WriteWholeFile(folder.File("empty"), ""));
	ASSERT_TRUE(WriteWholeFile(folder.File("long"), std::string(100, '7')));
	ASSERT_EQ(mkfifo(folder.File("pipe").c_str(), 0600), 0);
	ASSERT_EQ(symlink("pipe", folder.File("to-pipe").c_str()), 0);
	ASSERT_EQ(symlink("/dev/zero", folder.File("to-device").c_str()), 0);
	ASSERT_EQ(mkdir(folder.File("folder").c_str(), 0700), 0);
	ASSERT_EQ(symlink("record", folder.File("to-record").c_str()), 0);
	ASSERT_EQ(symlink("loop", folder.File("loop").c_str()), 0);
	ASSERT_EQ(symlink("nothing", folder.File("to-nothing").c_str()), 0);
	struct TCase
	{
		const char *name;
		const char *read;
	};
	const TCase cases[] = {
		{"record", "1,20260105,3\n"},
		{"to-record", "1,20260105,3\n"},
		{"empty", ""},
		{"missing", "<no file>"},
		{"missing-folder/record", "<no file>"},
		{"record/record", "<error 20>"},
		{"to-nothing", "<no file>"},
		{"folder", "<error 1>"},
		{"to-device", "<error 1>"},
		{"loop", "<error 40>"},
	};
	for (const TCase &c : cases)
		EXPECT_EQ(ReadStart(folder.File(c.name)), c.read) << c.name;
	// At most the capacity, from the start.
	EXPECT_EQ(ReadStart(folder.File("long")), std::string(64, '7'));
	EXPECT_EQ(PlatformReadFileStart(nullptr, nullptr, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	// A pipe without a writer, or a link to one, holds up no read: in a child that an
	// alarm ends where it would.
	EXPECT_EXIT(
		{
			alarm(30);
			bool refused =
				ReadStart(folder.File("pipe")) == "<error 1>" && ReadStart(folder.File("to-pipe")) == "<error 1>";
			_exit(refused ? 0 : 3);
		},
		::testing::ExitedWithCode(0), "");
}

namespace {

// Another process holding a lease on a file, as a file server does for the clients it
// lets keep the file: a write lease (no other may open the file) or a read lease (no
// other may open it for writing). Asked for the file (the lease's break, signalled with
// SIGIO), it gives the lease back and ends with status 0; one never asked ends with 3
// once the test lets it go.
class CLeaseHolder
{
public:
	CLeaseHolder(const std::string &path, int lease)
	{
		int ready[2];
		if (pipe2(ready, O_CLOEXEC) != 0) {
			WhyNot = std::string("no pipe: ") + strerror(errno);
			return;
		}
		fflush(nullptr);
		m_nChild = fork();
		if (m_nChild == 0) {
			close(ready[0]);
			sigset_t signals;
			sigemptyset(&signals);
			sigaddset(&signals, SIGIO);
			sigaddset(&signals, SIGTERM);
			sigprocmask(SIG_BLOCK, &signals, nullptr);
			int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
			char held = fd >= 0 && fcntl(fd, F_SETLEASE, lease) == 0 ? 'y' : static_cast<char>(errno);
			if (write(ready[1], &held, 1) != 1 || held != 'y')
				_exit(2);
			int signal = sigwaitinfo(&signals, nullptr);
			if (signal != SIGIO)
				_exit(3);
			_exit(fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? 0 : 4);
		}
		close(ready[1]);
		char held = 0;
		if (m_nChild < 0) {
			WhyNot = std::string("cannot fork: ") + strerror(errno);
		} else if (read(ready[0], &held, 1) != 1) {
			WhyNot = "the lease holder ended before taking the lease";
		} else if (held != 'y') {
			WhyNot = std::string("the system gives no lease here: ") + strerror(held);
		}
		close(ready[0]);
	}
	~CLeaseHolder()
	{
		if (m_nChild > 0) {
			kill(m_nChild, SIGTERM);
			waitpid(m_nChild, nullptr, 0);
		}
	}
	CLeaseHolder(const CLeaseHolder &) = delete;
	CLeaseHolder &operator=(const CLeaseHolder &) = delete;

	// Empty when the holder was asked for the file and gave its lease back.
	std::string GaveBack()
	{
		std::string outcome = ChildOutcome(m_nChild, 60000);
		m_nChild = -1;
		return outcome;
	}

	std::string WhyNot;

private:
	pid_t m_nChild = -1;
};

} // namespace

TEST(ReplaceFileWhole, AFileUnderAnotherProcesssLeaseIsOpenedOnceTheLeaseIsGivenBack)
{
	// The read waits for a write lease to be given back and reads the file; the write, for
	// a read lease, and replaces it. Neither takes the file for missing or unwritable.
	struct TCase
	{
		const char *name;
		int lease;
		bool write;
	};
	const TCase cases[] = {
		{"read under a write lease", F_WRLCK, false},
		{"write under a read lease", F_RDLCK, true},
		{"write under a write lease", F_WRLCK, true},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder scratch;
		const std::string path = scratch.File("record");
		ASSERT_TRUE(WriteWholeFile(path, "1,20260105,3\n"));
		CLeaseHolder holder(path, c.lease);
		if (!holder.WhyNot.empty())
			GTEST_SKIP() << holder.WhyNot;
		if (c.write) {
			EXPECT_TRUE(Replace(path, "1,20260106,4\n")) << strerror(errno);
		} else {
			EXPECT_EQ(ReadStart(path), "1,20260105,3\n");
		}
		EXPECT_EQ(holder.GaveBack(), "");
		EXPECT_EQ(ReadWholeFile(path), c.write ? "1,20260106,4\n" : "1,20260105,3\n");
		EXPECT_EQ(Names(scratch), std::vector<std::string>{"record"});
	}
}

TEST(ReplaceFileWholeDeathTest, WithoutTheProcessFileSystemALeaseHolderIsWaitedForAllTheSame)
{
	// In a root that mounts no /proc the file is opened by its name again: the open does
	// not wait there (a pipe put at the name would hold it), so the lease holder is waited
	// for by trying again until it has given the file back.
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: /proc cannot be taken away from a child";
	for (bool write : {false, true}) {
		SCOPED_TRACE(write ? "write under a read lease" : "read under a write lease");
		CScratchFolder scratch;
		const std::string path = scratch.File("record");
		ASSERT_TRUE(WriteWholeFile(path, "1,20260105,3\n"));
		CLeaseHolder holder(path, write ? F_RDLCK : F_WRLCK);
		if (!holder.WhyNot.empty())
			GTEST_SKIP() << holder.WhyNot;
		EXPECT_EXIT(
			{
				if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
					umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
					_exit(2);
				if (write)
					_exit(Replace(path, "1,20260106,4\n") ? 0 : 3);
				_exit(ReadStart(path) == "1,20260105,3\n" ? 0 : 4);
			},
			::testing::ExitedWithCode(0), "");
		EXPECT_EQ(holder.GaveBack(), "");
		EXPECT_EQ(ReadWholeFile(path), write ? "1,20260106,4\n" : "1,20260105,3\n");
		EXPECT_EQ(Names(scratch), std::vector<std::string>{"record"});
	}
}

TEST(ReplaceFileWhole, ANameTooLongForTheNewFilesNameIsReplacedAllTheSame)
{
	// Up to the file system's longest name: the new file's name is cut short before its
	// ".tmp-" and six characters, so a record of any name that fits is replaced whole.
	long longest = pathconf("/tmp", _PC_NAME_MAX);
	ASSERT_GT(longest, 20);
	for (long length : {longest - 11, longest - 10, longest - 5, longest}) {
		SCOPED_TRACE(length);
		CScratchFolder scratch;
		const std::string name(static_cast<size_t>(length), 'r');
		const std::string path = scratch.File(name);
		EXPECT_TRUE(Replace(path, "1,,0\n")) << strerror(errno);
		EXPECT_EQ(ReadWholeFile(path), "1,,0\n");
		const ino_t made = StatusOf(path).st_ino;
		EXPECT_TRUE(Replace(path, "1,20260106,4\n")) << strerror(errno);
		EXPECT_EQ(ReadStart(path), "1,20260106,4\n");
		EXPECT_NE(StatusOf(path).st_ino, made);
		EXPECT_EQ(Names(scratch), std::vector<std::string>{name});
	}
}

namespace {

// The path of the process file system's link to the descriptor.
std::string HeldPath(int fd, const std::string &rest = "")
{
	return "/proc/self/fd/" + std::to_string(fd) + rest;
}

} // namespace

TEST(ReplaceFileWhole, TheProcessFileSystemsLinksLeadWhereTheSystemsOpenWould)
{
	// /proc/self/fd/N leads to the folder or file descriptor N holds, which its text
	// names only as long as nothing moved: followed by the system, the file lands beside
	// what the process's other files opened through the same path would.
	CScratchFolder scratch;
	const std::string folder = scratch.File("folder");
	MakeFolder(folder, 0700, geteuid());
	int held = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(held, 0) << strerror(errno);

	// A folder that is still where its text says.
	EXPECT_TRUE(Replace(HeldPath(held, "/record"), "1,20260105,3\n")) << strerror(errno);
	EXPECT_EQ(ReadWholeFile(folder + "/record"), "1,20260105,3\n");
	EXPECT_EQ(ReadStart(HeldPath(held, "/record")), "1,20260105,3\n");

	// A file at the end of the link: written in place, as there is no folder to put a new
	// file in; read through it.
	int file = open((folder + "/record").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(file, 0) << strerror(errno);
	const ino_t inode = StatusOf(folder + "/record").st_ino;
	EXPECT_TRUE(Replace(HeldPath(file), "1,20260106,4\n")) << strerror(errno);
	EXPECT_EQ(ReadStart(HeldPath(file)), "1,20260106,4\n");
	EXPECT_EQ(StatusOf(folder + "/record").st_ino, inode);
	close(file);

	// A folder renamed since: its text names a folder no longer there.
	ASSERT_EQ(rename(folder.c_str(), scratch.File("moved").c_str()), 0);
	EXPECT_TRUE(Replace(HeldPath(held, "/record"), "1,20260107,3\n")) << strerror(errno);
	EXPECT_EQ(ReadWholeFile(scratch.File("moved/record")), "1,20260107,3\n");
	EXPECT_EQ(ReadStart(HeldPath(held, "/record")), "1,20260107,3\n");
	EXPECT_EQ(Names(scratch), std::vector<std::string>{"moved"});
	EXPECT_EQ(FolderNames(scratch.File("moved")), std::vector<std::string>{"record"});
	close(held);
}

TEST(ReplaceFileWholeDeathTest, TheProcessFileSystemsLinksNeedNoSearchOfTheFoldersAbove)
{
	// A folder under one user 65534 may not search, reached by that user through the
	// descriptor root opened it with: the file is read and replaced there. Another file
	// system mounted over the folder's path since: the file goes to the folder the
	// descriptor holds, not to the one mounted over it.
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: no folder another user may not search, nor a mount";
	CScratchFolder scratch;
	ASSERT_EQ(chmod(scratch.File("").c_str(), 0711), 0);
	MakeFolder(scratch.File("closed"), 0700, 0);
	const std::string folder = scratch.File("closed/folder");
	MakeFolder(folder, 0700, NOBODY);
	ASSERT_TRUE(WriteWholeFile(folder + "/record", "1,20260105,3\n"));
	ASSERT_EQ(chown((folder + "/record").c_str(), NOBODY, NOBODY), 0);
	int held = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(held, 0) << strerror(errno);
	const std::string record = HeldPath(held, "/record");
	EXPECT_EXIT(
		{
			if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
				setresuid(NOBODY, NOBODY, NOBODY) != 0)
				_exit(2);
			if (ReadStart(record) != "1,20260105,3\n")
				_exit(3);
			_exit(Replace(record, "1,20260106,4\n") ? 0 : 4);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_EQ(ReadWholeFile(folder + "/record"), "1,20260106,4\n");
	EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"record"});

	if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
		close(held);
		GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
	}
	EXPECT_TRUE(Replace(record, "1,20260107,3\n")) << strerror(errno);
	EXPECT_EQ(ReadStart(record), "1,20260107,3\n");
	EXPECT_EQ(FolderNames(folder), std::vector<std::string>());
	umount2(folder.c_str(), MNT_DETACH);
	EXPECT_EQ(ReadWholeFile(folder + "/record"), "1,20260107,3\n");
	close(held);
}

namespace {

// The record, and another file of two names (so that a write reaching it would go in
// place) that no read or replacement of the record may touch.
void MakeRecordBesideAnother(const std::string &record, const std::string &other)
{
	ASSERT_TRUE(WriteWholeFile(record, "1,20260105,3\n"));
	ASSERT_TRUE(WriteWholeFile(other, "other\n"));
	ASSERT_EQ(link(other.c_str(), (other + "-name").c_str()), 0) << strerror(errno);
}

} // namespace

TEST(ReplaceFileWhole, AThreadWithADescriptorTableOfItsOwnReachesTheFileItFound)
{
	// A thread that has a descriptor table of its own reads and replaces its file, while
	// the process's main table holds another file at the numbers the thread's descriptors
	// take: the file found is opened again through the thread's own descriptor of it.
	CScratchFolder scratch;
	const std::string record = scratch.File("record");
	const std::string other = scratch.File("other");
	ASSERT_NO_FATAL_FAILURE(MakeRecordBesideAnother(record, other));
	std::promise<int> unshared;
	std::promise<void> held;
	std::string read;
	bool replaced = false;
	std::thread thread([&] {
		unshared.set_value(unshare(CLONE_FILES) == 0 ? 0 : errno);
		held.get_future().wait();
		read = ReadStart(record);
		replaced = Replace(record, "1,20260106,4\n");
	});
	const int error = unshared.get_future().get();
	// The lowest numbers free in the main table, free in the thread's as well when it was
	// made.
	std::vector<int> others;
	for (int i = 0; error == 0 && i < 32; i++)
		others.push_back(open(other.c_str(), O_RDWR | O_CLOEXEC));
	held.set_value();
	thread.join();
	for (int fd : others)
		close(fd);
	ASSERT_EQ(error, 0) << strerror(error);
	EXPECT_EQ(read, "1,20260105,3\n");
	EXPECT_TRUE(replaced);
	EXPECT_EQ(ReadWholeFile(record), "1,20260106,4\n");
	EXPECT_EQ(ReadWholeFile(other), "other\n");
	EXPECT_EQ(Names(scratch), (std::vector<std::string>{"other", "other-name", "record"}));
}

TEST(ReplaceFileWholeDeathTest, WhatProcHoldsIsFollowedOnlyToTheFileHeld)
{
	// In a child with a mount table of its own, /proc is made something else: a file
	// system of no process's, whose descriptor folders hold pipes that would hold an open
	// for ever; or one whose descriptor folders are those of another process holding
	// another file at every number. The file is read and replaced all the same, through
	// its name, and nothing else is opened or written.
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: nothing can be mounted at /proc";
	CScratchFolder scratch;
	const std::string record = scratch.File("record");
	const std::string other = scratch.File("other");
	ASSERT_NO_FATAL_FAILURE(MakeRecordBesideAnother(record, other));
	const std::string original = scratch.File("proc");
	ASSERT_EQ(mkdir(original.c_str(), 0700), 0);
	// Another process, holding the other file at every number but its standard three.
	fflush(nullptr);
	pid_t holder = fork();
	ASSERT_GE(holder, 0) << strerror(errno);
	if (holder == 0) {
		int fd = open(other.c_str(), O_RDWR);
		for (int number = 3; fd >= 0 && number < 256; number++) {
			if (number != fd)
				dup2(fd, number);
		}
		for (;;)
			pause();
	}
	const std::string holderFolder = original + "/" + std::to_string(holder) + "/fd";
	for (bool pipes : {true, false}) {
		SCOPED_TRACE(pipes ? "pipes in a file system of no process's" : "another process's descriptors");
		EXPECT_EXIT(
			{
				alarm(30);
				if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
					mount("/proc", original.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
					mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0)
					_exit(2);
				for (const char *folder : {"/proc/self", "/proc/thread-self"}) {
					const std::string descriptors = std::string(folder) + "/fd";
					if (mkdir(folder, 0755) != 0 || mkdir(descriptors.c_str(), 0755) != 0)
						_exit(2);
					if (!pipes) {
						if (mount(holderFolder.c_str(), descriptors.c_str(), nullptr, MS_BIND, nullptr) != 0)
							_exit(2);
						continue;
					}
					for (int number = 0; number < 256; number++) {
						if (mkfifo((descriptors + "/" + std::to_string(number)).c_str(), 0600) != 0)
							_exit(2);
					}
				}
				if (ReadStart(record) != "1,20260105,3\n")
					_exit(3);
				if (!Replace(record, "1,20260106,4\n") || ReadStart(record) != "1,20260106,4\n")
					_exit(4);
				_exit(0);
			},
			::testing::ExitedWithCode(0), "");
		EXPECT_EQ(ReadWholeFile(record), "1,20260106,4\n");
		EXPECT_EQ(ReadWholeFile(other), "other\n");
		ASSERT_TRUE(WriteWholeFile(record, "1,20260105,3\n"));
	}
	kill(holder, SIGKILL);
	waitpid(holder, nullptr, 0);
	EXPECT_EQ(Names(scratch), (std::vector<std::string>{"other", "other-name", "proc", "record"}));
}

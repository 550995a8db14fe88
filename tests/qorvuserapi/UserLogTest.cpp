// The request and response logs' lines: each reaches the file whole with one write call,
// whatever its length against the stream's buffer, and nothing of a line is written by a
// flush of every stream, the application's on another thread or a forked child's.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qorvuserapi/UserLog.h"
#include "support/TestFiles.h"

namespace {

const size_t BUFFER = CUserLog::STREAM_BUFFER_SIZE;

// The write calls this thread has made so far (the system's count for the thread).
long WriteCalls()
{
	FILE *file = fopen("/proc/thread-self/io", "r");
	if (file == nullptr)
		return -1;
	long count = -1;
	char line[128];
	while (fgets(line, sizeof(line), file) != nullptr) {
		if (sscanf(line, "syscw: %ld", &count) == 1)
			break;
	}
	fclose(file);
	return count;
}

// A line of the length (with its newline) whose text tells it from every other: its
// number, then letters.
std::string LineText(size_t number, size_t length)
{
	std::string text = std::to_string(number) + ":";
	while (text.size() + 1 < length)
		text += static_cast<char>('a' + (text.size() + number) % 26);
	text.resize(length - 1);
	return text + "\n";
}

// Puts the text into the stream in the ways the log's callers do: fprintf, fputc, and
// fwrite in pieces of every size from one byte to more than the buffer.
void PutInPieces(const std::string &text, FILE *file)
{
	static const size_t PIECES[] = {1, 7, 100, BUFFER - 3, 1, BUFFER + 5, 3 * BUFFER};
	size_t at = 0;
	for (size_t i = 0; at < text.size(); i++) {
		size_t piece = std::min(PIECES[i % (sizeof(PIECES) / sizeof(PIECES[0]))], text.size() - at);
		if (piece == 1)
			fputc(text[at], file);
		else if (piece <= 100)
			fprintf(file, "%.*s", static_cast<int>(piece), text.data() + at);
		else
			fwrite(text.data() + at, 1, piece, file);
		at += piece;
	}
}

const size_t LENGTHS[] = {1, 2, BUFFER - 1, BUFFER, BUFFER + 1, 2 * BUFFER, 3 * BUFFER + 7, 1 << 20};

} // namespace

TEST(UserLog, EachLineReachesTheFileWholeWithOneWriteWhateverItsLength)
{
	CScratchFolder folder;
	std::string path = folder.File("lines.log");
	CUserLog log;
	ASSERT_EQ(log.Open(path.c_str()), 0);
	ASSERT_GE(WriteCalls(), 0) << "the system counts no write calls";
	std::string expected;
	// Each length twice: the second line reuses the memory the first one grew.
	for (size_t round = 0; round < 2; round++) {
		for (size_t length : LENGTHS) {
			std::string text = LineText(expected.size(), length);
			long before = WriteCalls();
			{
				CUserLog::CLine line(&log);
				ASSERT_NE(line.File(), nullptr);
				PutInPieces(text, line.File());
			}
			EXPECT_EQ(WriteCalls() - before, 1) << "a line of " << length << " bytes";
			expected += text;
		}
	}
	EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(UserLog, ALineWithNothingInItWritesNothing)
{
	CScratchFolder folder;
	std::string path = folder.File("empty.log");
	CUserLog log;
	ASSERT_EQ(log.Open(path.c_str()), 0);
	long before = WriteCalls();
	{
		CUserLog::CLine line(&log);
		ASSERT_NE(line.File(), nullptr);
	}
	EXPECT_EQ(WriteCalls(), before);
	{
		CUserLog::CLine line(&log);
		fputs("next\n", line.File());
	}
	EXPECT_EQ(ReadWholeFile(path), "next\n");
}

// The application flushes every stream of the process over and over on another thread
// while lines of every length are written: each line is in the file once, whole, in its
// place.
TEST(UserLog, TheApplicationsFlushOfEveryStreamMeanwhileChangesNoLine)
{
	CScratchFolder folder;
	std::string path = folder.File("flushed.log");
	CUserLog log;
	ASSERT_EQ(log.Open(path.c_str()), 0);
	std::atomic<bool> done{false};
	std::atomic<long> flushes{0};
	std::thread application([&] {
		while (!done.load()) {
			fflush(nullptr);
			flushes++;
		}
	});
	std::string expected;
	for (size_t i = 0; i < 400; i++) {
		std::string text = LineText(i, LENGTHS[i % (sizeof(LENGTHS) / sizeof(LENGTHS[0]) - 1)]);
		{
			CUserLog::CLine line(&log);
			ASSERT_NE(line.File(), nullptr);
			PutInPieces(text, line.File());
		}
		expected += text;
	}
	done = true;
	application.join();
	EXPECT_GT(flushes.load(), 0);
	EXPECT_EQ(ReadWholeFile(path), expected);
}

// A child forked in the middle of a line flushes every stream it inherited, as its exit
// does: what it held of the line goes into the child's own memory, and the parent's line
// is in the file once.
TEST(UserLog, AChildForkedInTheMiddleOfALineWritesNothingOfIt)
{
	for (size_t held : {size_t(100), BUFFER + 100, 3 * BUFFER + 1}) {
		CScratchFolder folder;
		std::string path = folder.File("forked.log");
		CUserLog log;
		ASSERT_EQ(log.Open(path.c_str()), 0);
		std::string text = LineText(held, held + 50);
		{
			CUserLog::CLine line(&log);
			ASSERT_NE(line.File(), nullptr);
			PutInPieces(text.substr(0, held), line.File());
			// Only the test's own output is flushed before the fork: the log's stream keeps
			// what it holds.
			fflush(stdout);
			fflush(stderr);
			pid_t child = fork();
			if (child == 0) {
				fflush(nullptr);
				_exit(0);
			}
			ASSERT_GT(child, 0);
			int status = 0;
			ASSERT_EQ(waitpid(child, &status, 0), child);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
			EXPECT_EQ(ReadWholeFile(path), "") << "held " << held;
			PutInPieces(text.substr(held), line.File());
		}
		EXPECT_EQ(ReadWholeFile(path), text) << "held " << held;
	}
}

TEST(UserLog, NoFileNoStream)
{
	CUserLog log;
	{
		CUserLog::CLine line(&log);
		EXPECT_EQ(line.File(), nullptr);
	}
	CScratchFolder folder;
	EXPECT_EQ(log.Open(folder.File("missing/none.log").c_str()), -1);
	CUserLog::CLine line(&log);
	EXPECT_EQ(line.File(), nullptr);
}

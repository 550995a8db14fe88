// A record written inside a CRecordWrite is whole when the process ends by exit while
// the writing thread is still at it: the exit waits for the record before it goes on.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/RecordWrite.h"
#include "support/TestFiles.h"

using namespace zelvo_zrk;

TEST(RecordWriteDeathTest, ExitWaitsForTheRecordUnderWay)
{
	CScratchFolder folder;
	const std::string path = folder.File("record");
	// The child's writer stores half of its record, and the rest only after the main
	// thread has called exit: without the wait the process would end in between.
	EXPECT_EXIT(
		{
			std::atomic<bool> started{false};
			std::thread writer([&] {
				CRecordWrite write;
				int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
				if (!write.Allowed() || fd < 0 || ::write(fd, "first half,", 11) != 11)
					_exit(3);
				started = true;
				std::this_thread::sleep_for(std::chrono::milliseconds(300));
				if (::write(fd, "second half\n", 12) != 12)
					_exit(4);
				close(fd);
			});
			writer.detach();
			while (!started)
				std::this_thread::yield();
			exit(0);
		},
		testing::ExitedWithCode(0), "");
	EXPECT_EQ(ReadWholeFile(path), "first half,second half\n");
}

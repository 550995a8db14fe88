/*
 * Tests CCacheList, a FIFO of byte records held in fixed-size blocks whose size is the
 * constructor's first argument. PushBack copies a whole record into the current block or a
 * following one and returns where it landed. GetData offers the contiguous bytes at the front of
 * the first block, up to the length asked, and PopFront removes bytes from that block only. The
 * tests cover block boundaries, refused input, the empty list, reuse of emptied blocks after pops
 * and Clear, and a long random run against a deque model.
 */
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>

#include "flow/CacheList.h"

using namespace zelvo_zrk;

TEST(CacheList, RecordsAreNotSplitAcrossBlocks)
{
	// 15000 + 10000 exceeds the 20480-byte block, so the second record cannot follow the first and
	// starts a new block whole.
	CCacheList list(20480, 2);
	std::string first(15000, 'a');
	std::string second(10000, 'b');
	char *p1 = list.PushBack(first.data(), 15000);
	char *p2 = list.PushBack(second.data(), 10000);
	ASSERT_NE(nullptr, p1);
	ASSERT_NE(nullptr, p2);
	EXPECT_EQ(first, std::string(p1, 15000));
	EXPECT_EQ(second, std::string(p2, 10000));

	int len = 100000;
	// len goes in as the most the caller wants and comes back as the bytes actually offered.
	EXPECT_EQ(p1, list.GetData(&len));
	EXPECT_EQ(15000, len) << "only the first block is offered";
	// Asking for 20000 removes only 15000, the end of the first block.
	EXPECT_EQ(15000, list.PopFront(20000));
	len = 100000;
	EXPECT_EQ(p2, list.GetData(&len)) << "the second record starts its own block";
	EXPECT_EQ(10000, len);
}

TEST(CacheList, OversizedOrBadRecordsChangeNothing)
{
	CCacheList list(20480, 0);
	std::string big(20481, 'x');
	// One byte over the block size is refused; a negative length and a null source below are
	// refused too.
	EXPECT_EQ(nullptr, list.PushBack(big.data(), 20481));
	EXPECT_EQ(nullptr, list.PushBack(big.data(), -1));
	EXPECT_EQ(nullptr, list.PushBack(nullptr, 5));
	EXPECT_TRUE(list.IsEmpty());
	// The first block is still the one that takes the next record, at its start.
	char *p = list.PushBack(big.data(), 20480);
	ASSERT_NE(nullptr, p);
	int len = 1 << 20;
	EXPECT_EQ(p, list.GetData(&len));
	EXPECT_EQ(20480, len);
}

TEST(CacheList, EmptyListOffersNothing)
{
	CCacheList list(64, 1);
	int len = 10;
	EXPECT_TRUE(list.IsEmpty());
	EXPECT_EQ(nullptr, list.GetData(&len));
	EXPECT_EQ(0, list.PopFront(5));
	EXPECT_EQ(0, list.PopFront(-5));
	// A null length pointer yields no data, and nothing breaks.
	EXPECT_EQ(nullptr, list.GetData(nullptr));
}

TEST(CacheList, PartialPopsAndBlockReuse)
{
	// With 16-byte blocks, the second 10-byte record finds only 6 free bytes and so opens a second
	// block.
	CCacheList list(16, 0);
	ASSERT_NE(nullptr, list.PushBack("0123456789", 10));
	ASSERT_NE(nullptr, list.PushBack("abcdefghij", 10)); // second block
	EXPECT_EQ(4, list.PopFront(4));
	int len = 100;
	char *p = list.GetData(&len);
	EXPECT_EQ("456789", std::string(p, len));
	EXPECT_EQ(6, list.PopFront(100)) << "a pop stays within the first block";
	len = 100;
	p = list.GetData(&len);
	EXPECT_EQ("abcdefghij", std::string(p, len));
	EXPECT_EQ(10, list.PopFront(10));
	EXPECT_TRUE(list.IsEmpty());
	// The emptied last block starts again from its beginning for a record that does not
	// fit behind its old bytes.
	char *again = list.PushBack("0123456789ABCDEF", 16);
	ASSERT_NE(nullptr, again);
	len = 100;
	EXPECT_EQ(again, list.GetData(&len));
	EXPECT_EQ(16, len);
}

TEST(CacheList, ClearKeepsTheBlocksForReuse)
{
	// 7 + 7 exceeds 8, so each of the five records takes its own block.
	CCacheList list(8, 0);
	for (int i = 0; i < 5; i++)
		ASSERT_NE(nullptr, list.PushBack("1234567", 7));
	list.Clear();
	EXPECT_TRUE(list.IsEmpty());
	int len = 8;
	EXPECT_EQ(nullptr, list.GetData(&len));
	ASSERT_NE(nullptr, list.PushBack("abcdefgh", 8));
	len = 8;
	EXPECT_EQ("abcdefgh", std::string(list.GetData(&len), len));
}

// A long FIFO run against a model: bytes leave in the order they came, whatever the
// record sizes and the pops.
TEST(CacheList, BytesLeaveInOrder)
{
	CCacheList list(100, 3);
	std::deque<char> model;
	unsigned seed = 12345;
	auto next = [&seed]() {
		// A linear congruential step keeps the run the same on every execution; 15 bits of the
		// state are used.
		seed = seed * 1103515245u + 12345u;
		return (seed >> 16) & 0x7FFF;
	};
	// The counter wraps through every char value, so neighbouring bytes differ and any reordering
	// shows.
	char counter = 0;
	for (int round = 0; round < 5000; round++) {
		if (next() % 3 != 0) {
			// Sizes run from 0 to 100, the block size, so every push must succeed.
			int size = static_cast<int>(next() % 101);
			std::string record;
			for (int i = 0; i < size; i++)
				record.push_back(counter++);
			ASSERT_NE(nullptr, list.PushBack(record.data(), size));
			model.insert(model.end(), record.begin(), record.end());
		} else {
			// The length asked may exceed what the first block holds; GetData trims it.
			int len = static_cast<int>(next() % 150);
			char *p = list.GetData(&len);
			if (p == nullptr) {
				// A null offer passes when the model owes no bytes (the list may still hold
				// zero-length records) or when the list reports itself empty.
				ASSERT_TRUE(model.empty() || list.IsEmpty());
				continue;
			}
			for (int i = 0; i < len; i++)
				ASSERT_EQ(model[i], p[i]) << round;
			// The pop returns exactly len because GetData offered no more than the first block
			// holds.
			ASSERT_EQ(len, list.PopFront(len));
			model.erase(model.begin(), model.begin() + len);
		}
	}
}

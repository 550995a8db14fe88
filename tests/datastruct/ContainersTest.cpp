/*
 * Tests three containers. CHashMap chains keys in buckets chosen by key modulo the bucket count,
 * keeps duplicate keys newest first and reuses removed nodes. CIndex is an AVL tree with parent
 * links whose equal records stay in insertion order, and FindFirst returns the earliest of them.
 * CStorage copies each added record to an address that stays fixed and enters it in its indexes. A
 * comparison result outside -1..1 stops the process with FATAL_EXIT_STATUS.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <unistd.h>
#include <vector>

#include "datastruct/HashMap.h"
#include "datastruct/Index.h"
#include "datastruct/Storage.h"
#include "event/FatalStop.h"

using namespace zelvo_zrk;

namespace {
// Only the element addresses serve, as distinct pointer values; the ints are never read.
int g_values[8];
} // namespace

// Insert never replaces: Find sees the newest of equal keys, and Remove takes that one first.
TEST(HashMap, SameKeyTwiceKeepsBothNewestFirst)
{
	CHashMap<uint32_t, int *> map(53);
	map.Insert(7, &g_values[0]);
	map.Insert(7, &g_values[1]);
	EXPECT_EQ(map.GetCount(), 2);
	EXPECT_EQ(map.Find(7), &g_values[1]);
	map.Remove(7);
	EXPECT_EQ(map.Find(7), &g_values[0]);
	map.Remove(7);
	EXPECT_EQ(map.Find(7), nullptr);
	map.Remove(7); // absent: nothing happens
	EXPECT_EQ(map.GetCount(), 0);
}

// With 53 buckets the keys 53, 106 and 0 all fall in bucket 0; 159 maps there too but was never
// inserted.
TEST(HashMap, KeysSharingABucketAreAllFound)
{
	CHashMap<uint32_t, int *> map(53);
	map.Insert(53, &g_values[0]);
	map.Insert(106, &g_values[1]);
	map.Insert(0, &g_values[2]);
	EXPECT_EQ(map.Find(53), &g_values[0]);
	EXPECT_EQ(map.Find(106), &g_values[1]);
	EXPECT_EQ(map.Find(0), &g_values[2]);
	EXPECT_EQ(map.Find(159), nullptr);
	int inBucket0 = 0;
	for (auto *node = map.GetBucket(0); node != nullptr; node = node->pNext)
		inBucket0++;
	EXPECT_EQ(inBucket0, 3);
}

// After key 2 is removed from bucket 2, key 60 goes to bucket 60 % 53 = 7 on the same node object.
TEST(HashMap, RemovedNodeIsReusedByTheNextInsert)
{
	CHashMap<uint16_t, int *> map(53);
	map.Insert(1, &g_values[0]);
	map.Insert(2, &g_values[1]);
	auto *node = map.GetBucket(2);
	ASSERT_NE(node, nullptr);
	map.Remove(2);
	map.Insert(60, &g_values[2]);
	EXPECT_EQ(map.GetBucket(60 % 53), node);
	EXPECT_EQ(node->value, &g_values[2]);
}

// Holds 1000 keys in a map made with 53 buckets; ForEach must visit each value once, summing to
// 1000 * 1001 / 2 = 500500.
TEST(HashMap, ManyEntriesSurviveGrowthAndVisitsAll)
{
	CHashMap<uint32_t, intptr_t> map(53);
	for (intptr_t i = 1; i <= 1000; i++)
		map.Insert(static_cast<uint32_t>(i * 7), i);
	for (intptr_t i = 1; i <= 1000; i++)
		ASSERT_EQ(map.Find(static_cast<uint32_t>(i * 7)), i);
	intptr_t sum = 0;
	map.ForEach([&](uint32_t, intptr_t v) { sum += v; });
	EXPECT_EQ(sum, 1000 * 1001 / 2);
}

namespace {

struct TRecord
{
	int key;
	int serial;
};

// Orders by key only, so records of equal key compare 0 whatever their serial.
int CompareRecords(const void *a, const void *b)
{
	int x = static_cast<const TRecord *>(a)->key;
	int y = static_cast<const TRecord *>(b)->key;
	return x < y ? -1 : (x > y ? 1 : 0);
}

// Always answers 2, outside the -1..1 that CIndex accepts.
int BrokenCompare(const void *, const void *)
{
	return 2;
}

// Checks the AVL invariants and parent links; returns the height.
int CheckTree(const CIndexNode *node, const CIndexNode *parent)
{
	if (node == nullptr)
		return 0;
	EXPECT_EQ(node->pParent, parent);
	int left = CheckTree(node->pLeft, node);
	int right = CheckTree(node->pRight, node);
	EXPECT_LE(std::abs(left - right), 1);
	EXPECT_EQ(node->nHeight, std::max(left, right) + 1);
	return std::max(left, right) + 1;
}

void InOrder(const CIndexNode *node, std::vector<const TRecord *> &out)
{
	if (node == nullptr)
		return;
	InOrder(node->pLeft, out);
	out.push_back(static_cast<const TRecord *>(node->pRecord));
	InOrder(node->pRight, out);
}

} // namespace

// Ascending keys 1..7 must be rotated into a full tree of height 3 instead of a chain of height 7.
TEST(Index, AscendingInsertsStayBalanced)
{
	TRecord records[7];
	CIndex index(CompareRecords);
	for (int i = 0; i < 7; i++) {
		records[i] = TRecord{i + 1, i};
		index.Insert(&records[i]);
	}
	EXPECT_EQ(index.GetHeight(), 3);
	CheckTree(index.GetRoot(), nullptr);
}

TEST(Index, RandomOrderKeepsInvariantsAndOrder)
{
	std::vector<TRecord> records(2000);
	CIndex index(CompareRecords);
	unsigned seed = 12345;
	for (int i = 0; i < 2000; i++) {
		// Keys fall in 0..499, so the 2000 records hold many equal keys.
		seed = seed * 1103515245u + 12345u;
		records[i] = TRecord{static_cast<int>((seed >> 8) % 500), i};
		index.Insert(&records[i]);
	}
	int height = CheckTree(index.GetRoot(), nullptr);
	EXPECT_LE(height, 16); // 1.44 log2(2000) is about 15.8
	std::vector<const TRecord *> ordered;
	InOrder(index.GetRoot(), ordered);
	ASSERT_EQ(ordered.size(), 2000u);
	for (size_t i = 1; i < ordered.size(); i++) {
		ASSERT_LE(ordered[i - 1]->key, ordered[i]->key);
		if (ordered[i - 1]->key == ordered[i]->key) { // equal records in insertion order
			ASSERT_LT(ordered[i - 1]->serial, ordered[i]->serial);
		}
	}
}

// Three records have key 5; FindFirst must return records[0], the first inserted, not the root's
// match.
TEST(Index, FindFirstReturnsTheEarliestInsertedEqualRecord)
{
	TRecord records[] = {{5, 0}, {3, 1}, {5, 2}, {8, 3}, {5, 4}, {1, 5}};
	CIndex index(CompareRecords);
	for (TRecord &record : records)
		index.Insert(&record);
	TRecord key = {5, -1};
	CIndexNode *node = index.FindFirst(&key);
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->pRecord, &records[0]);
	key.key = 4;
	EXPECT_EQ(index.FindFirst(&key), nullptr);
	CIndex empty(CompareRecords);
	EXPECT_EQ(empty.FindFirst(&key), nullptr);
}

TEST(IndexDeathTest, ComparisonOutsideItsRangeEndsTheProcess)
{
	TRecord record = {1, 0};
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			CIndex index(BrokenCompare);
			index.Insert(&record);
			index.FindFirst(&record);
		},
		::testing::ExitedWithCode(FATAL_EXIT_STATUS), "^DesignError:false in line [0-9]+ of file .*Index.cpp\n$");
}

TEST(Storage, RecordsKeepTheirAddressesAndAreIndexed)
{
	CStorage<TRecord> storage;
	ASSERT_TRUE(storage.AddIndex(new CIndex(CompareRecords)));
	// Add returns its own copy, and that address must still hold its fields after 1000 more adds.
	TRecord *first = storage.Add(TRecord{42, 0});
	std::vector<TRecord *> added;
	for (int i = 1; i <= 1000; i++)
		added.push_back(storage.Add(TRecord{i, i}));
	EXPECT_EQ(first->key, 42);
	EXPECT_EQ(first->serial, 0);
	for (int i = 0; i < 1000; i++)
		ASSERT_EQ(added[i]->serial, i + 1);
	TRecord key = {42, -1};
	CIndexNode *node = storage.GetIndex(0)->FindFirst(&key);
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->pRecord, first); // the copy, not the caller's record
	EXPECT_EQ(storage.GetCount(), 1001);
}

TEST(Storage, AtMostTenIndexes)
{
	CStorage<TRecord> storage;
	for (int i = 0; i < STORAGE_MAX_INDEXES; i++)
		ASSERT_TRUE(storage.AddIndex(new CIndex(CompareRecords)));
	// Past STORAGE_MAX_INDEXES AddIndex returns false and the count stays unchanged.
	EXPECT_FALSE(storage.AddIndex(new CIndex(CompareRecords)));
	EXPECT_EQ(storage.GetIndexCount(), STORAGE_MAX_INDEXES);
}

/*
 * Tests CPackage as a movable view, Address() to Address()+Length(), over a buffer that has
 * reserve room in front of its content area. Allocate leaves the view empty at the end, Reset
 * widens it over the whole content area, and Truncate(0) then empties it at the front. Push grows
 * the view backward into the reserve, Pop drops bytes from its front, Append writes at its tail
 * and Truncate shortens it. Attached packages share one buffer counted by GetRefCount, so every
 * owner must Detach or Release before it goes.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "channelprotocol/Package.h"

using namespace zelvo_zrk;

namespace {

// Copies the bytes the view covers, so tests compare content as a string; an empty view gives "".
std::string Content(CPackage &package)
{
	return std::string(package.Address(), package.Length());
}

// A package with room for 100 bytes of content and 64 of reserve, empty at the front
// of its content area.
class PackageTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Allocate alone leaves an empty view at the end, so Reset and Truncate(0) follow to put
		// it at the front: Append then has exactly 100 bytes and Push exactly 64.
		m_package.Allocate(100, 64);
		m_package.Reset();
		m_package.Truncate(0);
	}

	CPackage m_package;
};

} // namespace

// With no buffer every call fails except appending zero bytes, and the three virtual hooks all
// return 0.
TEST(Package, StartsWithoutBuffer)
{
	CPackage package;
	EXPECT_EQ(0, package.Length());
	EXPECT_EQ(nullptr, package.Reset());
	EXPECT_EQ(nullptr, package.Push(1));
	EXPECT_EQ(nullptr, package.Pop(1));
	EXPECT_FALSE(package.Append("x", 1));
	EXPECT_TRUE(package.Append(nullptr, 0));
	EXPECT_EQ(0, package.GetActiveId());
	EXPECT_EQ(0, package.ValidPackage());
	EXPECT_EQ(0, package.MakePackage());
}

// Allocate(10, 5) leaves Length 0 with Address equal to GetEnd; only Reset exposes the 10 zero
// bytes.
TEST(Package, AllocateLeavesAnEmptyViewAtTheEnd)
{
	CPackage package;
	package.Allocate(10, 5);
	EXPECT_EQ(0, package.Length());
	EXPECT_EQ(5, package.GetReserve());
	EXPECT_EQ(package.GetEnd(), package.Address());
	char *head = package.Reset();
	ASSERT_NE(nullptr, head);
	EXPECT_EQ(10, package.Length());
	EXPECT_EQ(std::string(10, '\0'), Content(package)) << "the buffer is zero-filled";
}

// Push(64) moves the head back exactly 64 bytes; one more byte fails and leaves the length as it
// was, and zero or negative counts are refused too.
TEST_F(PackageTest, PushUsesTheReserveExactly)
{
	EXPECT_EQ(0, m_package.Length());
	char *head = m_package.Address();
	EXPECT_EQ(head - 64, m_package.Push(64));
	EXPECT_EQ(64, m_package.Length());
	EXPECT_EQ(nullptr, m_package.Push(1));
	EXPECT_EQ(64, m_package.Length());
	EXPECT_EQ(nullptr, m_package.Push(0));
	EXPECT_EQ(nullptr, m_package.Push(-3));
}

// 60 + 40 fills the 100 bytes exactly; 101 is refused outright rather than partly written.
TEST_F(PackageTest, AppendFillsUpToTheEnd)
{
	std::string data(100, 'a');
	EXPECT_FALSE(m_package.Append(data.data(), 101));
	EXPECT_EQ(0, m_package.Length());
	EXPECT_TRUE(m_package.Append(data.data(), 60));
	EXPECT_TRUE(m_package.Append(data.data(), 40));
	EXPECT_EQ(100, m_package.Length());
	EXPECT_FALSE(m_package.Append("b", 1));
	EXPECT_TRUE(m_package.Append("b", 0));
}

// Refused cases are a negative length, null data with a nonzero length, popping more than the 5
// held, and truncating to a negative or larger length.
TEST_F(PackageTest, BadLengthsChangeNothing)
{
	ASSERT_TRUE(m_package.Append("hello", 5));
	char *head = m_package.Address();
	// Each case leaves the view as it was.
	EXPECT_FALSE(m_package.Append("x", -1));
	EXPECT_FALSE(m_package.Append(nullptr, 3));
	EXPECT_EQ(nullptr, m_package.Pop(-1));
	EXPECT_EQ(nullptr, m_package.Pop(6));
	m_package.Truncate(-1);
	m_package.Truncate(5);
	m_package.Truncate(99);
	EXPECT_EQ(head, m_package.Address());
	EXPECT_EQ("hello", Content(m_package));
}

// Pop returns the head before it moved; after 2 + 3 bytes are popped, Push(5) reaches back to the
// original head and shows "abcde" again.
TEST_F(PackageTest, PopAndTruncateMoveTheView)
{
	ASSERT_TRUE(m_package.Append("abcdef", 6));
	char *head = m_package.Address();
	EXPECT_EQ(head, m_package.Pop(2));
	EXPECT_EQ("cdef", Content(m_package));
	m_package.Truncate(3);
	EXPECT_EQ("cde", Content(m_package));
	EXPECT_NE(nullptr, m_package.Pop(3));
	EXPECT_EQ(0, m_package.Length());
	// The popped bytes lie in front again: push takes them back.
	EXPECT_EQ(head, m_package.Push(5));
	EXPECT_EQ("abcde", Content(m_package));
}

TEST_F(PackageTest, AttachedPackagesKeepTheBufferAlive)
{
	ASSERT_TRUE(m_package.Append("shared", 6));
	CPackage *first = new CPackage;
	CPackage *second = new CPackage;
	first->Attach(&m_package);
	second->Attach(first);
	CPackageBuffer *buffer = m_package.GetPackageBuffer();
	ASSERT_NE(nullptr, buffer);
	// Three owners: m_package, first and second.
	EXPECT_EQ(3, buffer->GetRefCount());
	EXPECT_EQ("shared", Content(*second));

	m_package.Detach();
	EXPECT_EQ(0, m_package.Length());
	EXPECT_EQ(2, buffer->GetRefCount());
	first->Release();
	EXPECT_EQ(1, buffer->GetRefCount());
	EXPECT_EQ("shared", Content(*second)) << "the last owner still reads the bytes";
	second->Release(); // deletes the buffer (ASan would report a leak otherwise)
}

// Attaching to itself adds no owner; attaching to an empty package drops the shared buffer, so
// m_package is its only owner again.
TEST_F(PackageTest, AttachToItselfOrToNothingIsSafe)
{
	ASSERT_TRUE(m_package.Append("self", 4));
	m_package.Attach(&m_package);
	EXPECT_EQ("self", Content(m_package));
	EXPECT_EQ(1, m_package.GetPackageBuffer()->GetRefCount());

	CPackage empty;
	CPackage other;
	other.Attach(&m_package);
	other.Attach(&empty); // an empty package makes this one empty too
	EXPECT_EQ(0, other.Length());
	EXPECT_EQ(nullptr, other.GetPackageBuffer());
	EXPECT_EQ(1, m_package.GetPackageBuffer()->GetRefCount());
}

// AddRef then Release leaves the package's share in place; only the second Release drops it.
TEST_F(PackageTest, ReleaseCountsOwners)
{
	CPackage *package = new CPackage;
	package->Attach(&m_package);
	package->AddRef();
	package->Release();
	EXPECT_EQ(2, m_package.GetPackageBuffer()->GetRefCount()) << "one owner left";
	package->Release();
	EXPECT_EQ(1, m_package.GetPackageBuffer()->GetRefCount());
}

// The view is bounded by the given 8 bytes: nothing lies before memory+4 for Push, nothing after
// it for Append, and only popped bytes can be pushed back.
TEST_F(PackageTest, AttachBufferBoundsTheViewToTheGivenMemory)
{
	char memory[16] = "0123456789abcde";
	m_package.AttachBuffer(memory + 4, 8);
	EXPECT_EQ("456789ab", Content(m_package));
	// The package's own reserve lies elsewhere: push may not leave the given memory.
	EXPECT_EQ(nullptr, m_package.Push(1));
	EXPECT_FALSE(m_package.Append("x", 1));
	EXPECT_NE(nullptr, m_package.Pop(2));
	EXPECT_EQ(memory + 4, m_package.Push(2));
	EXPECT_EQ(nullptr, m_package.Push(1));

	// A second package attached to this view shares it, with the same bounds.
	CPackage view;
	view.Attach(&m_package);
	EXPECT_EQ("456789ab", Content(view));
	EXPECT_EQ(nullptr, view.Push(1));

	// Reset returns to the package's own buffer and reserve.
	ASSERT_NE(nullptr, m_package.Reset());
	m_package.Truncate(0);
	EXPECT_NE(nullptr, m_package.Push(64));

	m_package.AttachBuffer(nullptr, 0);
	EXPECT_EQ(0, m_package.Length());
	m_package.AttachBuffer(memory, -1); // refused: the view stays empty
	EXPECT_EQ(0, m_package.Length());
}

// The base ValidPackage takes the whole view as one package and clears any header length set
// before.
TEST(Package, BaseValidPackageTakesTheWholeView)
{
	CPackage package;
	package.Allocate(20, 0);
	package.Reset();
	package.SetHeaderLength(7);
	EXPECT_EQ(20, package.ValidPackage());
	EXPECT_EQ(0, package.GetHeaderLength());
}

// A second Allocate leaves the old buffer with `other` alone as its owner, while the package gets
// a fresh 20-byte area.
TEST(Package, AllocateAgainDropsTheOldBuffer)
{
	CPackage package;
	package.Allocate(10, 0);
	CPackage other;
	other.Attach(&package);
	package.Allocate(20, 2);
	EXPECT_EQ(1, other.GetPackageBuffer()->GetRefCount());
	package.Reset();
	EXPECT_EQ(20, package.Length());
}

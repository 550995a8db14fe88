#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "platform/PlatformSocket.h"
#include "support/WaitFor.h"

using namespace zelvo_zrk;

namespace {

// A reactor whose handler list the test can count.
class CTestReactor : public CSelectReactor
{
public:
	explicit CTestReactor(bool noWait = false) : CSelectReactor(noWait) {}
	size_t Entries() const { return m_handlers.size(); }
};

// A connected pair of local sockets: end 0 is watched, end 1 is the test's.
struct TPair
{
	TPair() { EXPECT_TRUE(PlatformCreateSocketPair(fds)); }
	~TPair()
	{
		PlatformCloseSocket(fds[0]);
		PlatformCloseSocket(fds[1]);
	}
	void MakeReadable() { EXPECT_EQ(PlatformSocketWrite(fds[1], "x", 1), 1); }
	int fds[2] = {0, 0};
};

// Watches the ids it is given and counts the calls it gets.
class CCountingHandler : public CEventHandler
{
public:
	CCountingHandler(CReactor *reactor, int readId, int writeId)
		: CEventHandler(reactor), m_nReadId(readId), m_nWriteId(writeId)
	{
	}
	int HandleInput() override
	{
		m_nInputs++;
		if (m_onInput)
			m_onInput();
		return 0;
	}
	int HandleOutput() override
	{
		m_nOutputs++;
		return 0;
	}
	void OnTimer(int id) override
	{
		if (id == 1)
			m_nTimer1++;
		else
			m_nTimer2++;
	}
	int HandleEvent(int id, uint32_t dwParam, void *) override
	{
		m_nEvents++;
		return id + static_cast<int>(dwParam);
	}
	void GetIds(int *readId, int *writeId) override
	{
		*readId = m_nReadId;
		*writeId = m_nWriteId;
	}

	int m_nReadId;
	int m_nWriteId;
	int m_nInputs = 0;
	int m_nOutputs = 0;
	std::atomic<int> m_nTimer1{0};
	std::atomic<int> m_nTimer2{0};
	std::atomic<int> m_nEvents{0};
	std::function<void()> m_onInput;
};

class SelectReactorTest : public ::testing::Test
{
protected:
	CTestReactor m_reactor;
};

} // namespace

TEST_F(SelectReactorTest, InputAndOutputReadiness)
{
	TPair in, out;
	CCountingHandler reader(&m_reactor, in.fds[0], 0);
	CCountingHandler writer(&m_reactor, 0, out.fds[0]); // an empty socket is writable
	m_reactor.RegisterIO(&reader);
	m_reactor.RegisterIO(&writer);

	m_reactor.DispatchIOEvents();
	EXPECT_EQ(reader.m_nInputs, 0);
	EXPECT_EQ(writer.m_nOutputs, 1);
	EXPECT_EQ(writer.m_nInputs, 0);

	in.MakeReadable();
	m_reactor.DispatchIOEvents();
	EXPECT_EQ(reader.m_nInputs, 1);
	EXPECT_EQ(reader.m_nOutputs, 0);
	EXPECT_EQ(writer.m_nOutputs, 2);
}

TEST_F(SelectReactorTest, IdsDecideWhoIsCalled)
{
	TPair pair;
	CCountingHandler ready(&m_reactor, pair.fds[0], 0);
	CCountingHandler silent(&m_reactor, 0, 0);			// never called for I/O
	CCountingHandler always(&m_reactor, -1, -1);		// called whenever a socket was ready
	CCountingHandler twice(&m_reactor, pair.fds[0], 0); // registered twice
	m_reactor.RegisterIO(&ready);
	m_reactor.RegisterIO(&silent);
	m_reactor.RegisterIO(&always);
	m_reactor.RegisterIO(&twice);
	m_reactor.RegisterIO(&twice);

	m_reactor.DispatchIOEvents(); // nothing ready: nobody is called
	EXPECT_EQ(always.m_nInputs, 0);
	EXPECT_EQ(always.m_nOutputs, 0);

	pair.MakeReadable();
	m_reactor.DispatchIOEvents();
	EXPECT_EQ(ready.m_nInputs, 1);
	EXPECT_EQ(silent.m_nInputs + silent.m_nOutputs, 0);
	EXPECT_EQ(always.m_nInputs, 1);
	EXPECT_EQ(always.m_nOutputs, 1);
	EXPECT_EQ(twice.m_nInputs, 2);
}

TEST_F(SelectReactorTest, AHandlerThatRemovesItselfGetsNoOutputAndIsPurgedNextRound)
{
	TPair pair;
	CCountingHandler handler(&m_reactor, pair.fds[0], pair.fds[0]);
	handler.m_onInput = [&] { m_reactor.RemoveIO(&handler); };
	m_reactor.RegisterIO(&handler);
	pair.MakeReadable();

	m_reactor.DispatchIOEvents();
	EXPECT_EQ(handler.m_nInputs, 1);
	EXPECT_EQ(handler.m_nOutputs, 0);
	EXPECT_EQ(m_reactor.Entries(), 1u); // emptied, not yet purged

	m_reactor.DispatchIOEvents();
	EXPECT_EQ(m_reactor.Entries(), 0u);
	EXPECT_EQ(handler.m_nInputs, 1);
}

TEST_F(SelectReactorTest, HandlersAddedOrRemovedDuringARound)
{
	TPair pair;
	CCountingHandler first(&m_reactor, pair.fds[0], 0);
	CCountingHandler removed(&m_reactor, -1, 0);
	CCountingHandler added(&m_reactor, -1, 0);
	first.m_onInput = [&] {
		m_reactor.RemoveIO(&removed);
		m_reactor.RegisterIO(&added);
	};
	m_reactor.RegisterIO(&first);
	m_reactor.RegisterIO(&removed);
	pair.MakeReadable();

	m_reactor.DispatchIOEvents();
	EXPECT_EQ(first.m_nInputs, 1);
	EXPECT_EQ(removed.m_nInputs, 0); // removed before its turn
	EXPECT_EQ(added.m_nInputs, 1);	 // visited in the same pass

	// A handler that deletes itself in its input call gets no output call and leaves
	// nothing behind (ASan would see a use after free).
	auto *doomed = new CCountingHandler(&m_reactor, pair.fds[0], pair.fds[0]);
	doomed->m_onInput = [doomed] { delete doomed; };
	first.m_onInput = nullptr;
	m_reactor.RegisterIO(doomed);
	m_reactor.DispatchIOEvents(); // the byte is still unread: everyone is ready again
	EXPECT_EQ(first.m_nInputs, 2);
	EXPECT_EQ(added.m_nInputs, 2);
	m_reactor.DispatchIOEvents();
	EXPECT_EQ(m_reactor.Entries(), 2u);
}

TEST_F(SelectReactorTest, SixtyFiveSocketsAgainstTheCapOfSixtyFourPerDirection)
{
	const int count = REACTOR_MAX_SOCKETS + 1;
	std::vector<std::unique_ptr<TPair>> pairs;
	std::vector<std::unique_ptr<CCountingHandler>> handlers;
	for (int i = 0; i < count; i++) {
		pairs.emplace_back(new TPair);
		handlers.emplace_back(new CCountingHandler(&m_reactor, pairs[i]->fds[0], pairs[i]->fds[0]));
		m_reactor.RegisterIO(handlers[i].get());
		pairs[i]->MakeReadable();
	}
	m_reactor.DispatchIOEvents();
	for (int i = 0; i < count - 1; i++) {
		EXPECT_EQ(handlers[i]->m_nInputs, 1) << i;
		EXPECT_EQ(handlers[i]->m_nOutputs, 1) << i;
	}
	// The 65th socket is left unwatched in both directions for the round.
	EXPECT_EQ(handlers[count - 1]->m_nInputs, 0);
	EXPECT_EQ(handlers[count - 1]->m_nOutputs, 0);

	// One handler less and the last one is served.
	m_reactor.RemoveIO(handlers[0].get());
	m_reactor.DispatchIOEvents();
	EXPECT_EQ(handlers[count - 1]->m_nInputs, 1);
	EXPECT_EQ(handlers[count - 1]->m_nOutputs, 1);
}

TEST_F(SelectReactorTest, PendingWorkMeansTheRoundDoesNotWait)
{
	CCountingHandler handler(&m_reactor, 0, 0);
	EXPECT_FALSE(m_reactor.HasPendingWork());
	ASSERT_TRUE(handler.PostEvent(0x100, 1, nullptr));
	EXPECT_TRUE(m_reactor.HasPendingWork());

	// An installed checker is asked too.
	struct CYes : CPendingWorkChecker
	{
		bool HasPendingWork() override { return true; }
	} yes;
	CTestReactor other;
	EXPECT_FALSE(other.HasPendingWork());
	other.SetPendingWorkChecker(&yes);
	EXPECT_TRUE(other.HasPendingWork());
	other.SetFlag(true);
	EXPECT_TRUE(other.GetFlag());
}

TEST_F(SelectReactorTest, TimersAndEventsThroughARunningReactor)
{
	TPair pair;
	CCountingHandler handler(&m_reactor, pair.fds[0], 0);
	m_reactor.RegisterIO(&handler);
	m_reactor.SetName("api");
	ASSERT_TRUE(m_reactor.Create());

	handler.SetTimer(1, 5);
	handler.SetTimer(2, 7);
	EXPECT_TRUE(WaitFor([&] { return handler.m_nTimer1 >= 3 && handler.m_nTimer2 >= 3; }));
	handler.KillTimer(0);
	EXPECT_EQ(handler.SendEvent(0x200, 5, nullptr), 0x205);
	int fired = handler.m_nTimer1;
	EXPECT_EQ(handler.SendEvent(0x200, 6, nullptr), 0x206); // a full loop pass later
	EXPECT_EQ(handler.m_nTimer1, fired);

	handler.PostEvent(0x300, 0, nullptr);
	EXPECT_TRUE(WaitFor([&] { return handler.m_nEvents >= 3; }));

	m_reactor.Stop(0);
	EXPECT_FALSE(m_reactor.Join());
}

TEST(SelectReactorNoWaitTest, ARoundNeverWaits)
{
	// No-wait mode: even with a long round time-out a round returns at once.
	CTestReactor reactor(true);
	reactor.SetRoundTimeoutForTesting(60000);
	TPair pair;
	CCountingHandler handler(&reactor, pair.fds[0], 0);
	reactor.DispatchIOEvents();
	reactor.RegisterIO(&handler);
	reactor.DispatchIOEvents();
	EXPECT_EQ(handler.m_nInputs, 0);
	pair.MakeReadable();
	reactor.DispatchIOEvents();
	EXPECT_EQ(handler.m_nInputs, 1);
}

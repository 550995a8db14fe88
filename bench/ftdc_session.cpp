// FTDC sessions over loopback TCP, each on a reactor thread of its own:
// - ping-pong: one package out, one back, against a raw-socket ping-pong of the same
//   bytes in the same run, in alternating batches on the same two threads; the medians
//   of both and their ratio are reported, with the system calls, clock reads and
//   processor time per round trip of each (both threads);
// - the throughput of a published flow, with the compress layer's coding off and on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "compressprotocol/CompressProtocol.h"
#include "main/SyscallCount.h"
#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "flow/QueueCachedFlow.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "platform/PlatformThread.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;
using Clock = std::chrono::steady_clock;

namespace {

// Count tags of the two exchanges.
const int TAG_SESSION = 1;
const int TAG_RAW = 2;

const int TASK_EVENT = 0x7E570002;

// Runs code on a reactor's thread and waits for it.
class CTask : public CEventHandler
{
public:
	explicit CTask(CReactor *reactor) : CEventHandler(reactor) {}
	void Run(const std::function<void()> &task) { SendEvent(TASK_EVENT, 0, const_cast<std::function<void()> *>(&task)); }
	// Queues the task without waiting; it must live until it has run.
	void Post(std::function<void()> *task) { PostEvent(TASK_EVENT, 0, task); }
	int HandleEvent(int id, uint32_t, void *pParam) override
	{
		if (id == TASK_EVENT)
			(*static_cast<std::function<void()> *>(pParam))();
		return 0;
	}
};

void PutBE16(std::string &out, uint16_t value)
{
	out.push_back(static_cast<char>(value >> 8));
	out.push_back(static_cast<char>(value));
}

void PutBE32(std::string &out, uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<char>(value >> shift));
}

// A version-10 FTDC package with one field of payloadSize bytes: a few texts in
// zero-padded members, as trading fields are.
std::string MakeRecord(uint32_t tid, int payloadSize)
{
	std::string payload(static_cast<size_t>(payloadSize), '\0');
	const char *texts[] = {"0001", "00012345", "IF2406", "20240601", "10:15:00"};
	for (size_t i = 0, at = 0; i < 5 && at + 16 <= payload.size(); i++, at += 24)
		memcpy(&payload[at], texts[i], strlen(texts[i]));
	std::string content;
	PutBE16(content, 0x3001);
	PutBE16(content, static_cast<uint16_t>(payload.size()));
	content += payload;
	std::string out;
	out.push_back(10);
	out.push_back(0);
	out.push_back(32);
	out.push_back('L');
	PutBE16(out, static_cast<uint16_t>(content.size()));
	PutBE16(out, 0);
	PutBE32(out, tid);
	for (int i = 0; i < 5; i++)
		PutBE32(out, 0);
	return out + content;
}

// A subscriber that calls back for each package and counts it.
class CCallbackSubscriber : public CFTDCSubscriber
{
public:
	CCallbackSubscriber(uint16_t series, std::function<void()> onMessage) : m_nSeries(series), m_onMessage(onMessage) {}
	void SetCommPhaseNo(uint16_t) override {}
	uint16_t GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nCount; }
	void HandleMessage(CFTDCPackage *) override
	{
		m_nCount++;
		m_onMessage();
	}
	uint16_t m_nSeries;
	int m_nCount = 0;
	std::function<void()> m_onMessage;
};

class CNoCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int) override { m_bEnded = true; }
	void OnSessionWarning(CSession *, int, int) override {}
	std::atomic<bool> m_bEnded{false};
};

// Two connected TCP channels on 127.0.0.1.
void ConnectPair(std::unique_ptr<CChannel> *client, std::unique_ptr<CChannel> *server)
{
	CServiceName listenName("tcp://127.0.0.1:0", true);
	CTcpServer listener(&listenName);
	CServiceName name(("tcp://127.0.0.1:" + std::to_string(listenName.GetPort())).c_str());
	CTcpClient connector;
	client->reset(connector.Connect(&name));
	CChannel *accepted = nullptr;
	while ((accepted = listener.Accept()) == nullptr)
		PlatformSleepMs(1);
	server->reset(accepted);
}

// One side: a reactor thread and an FTDC session on it.
struct TSide
{
	explicit TSide(CChannel *channel)
	{
		reactor.Create();
		while (!reactor.IsRunning())
			PlatformSleepMs(1);
		task.Run([&] {
			session = new CFTDCSession(&reactor, channel);
			session->SetCallback(&callback);
			session->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
			reactor.RegisterIO(session);
		});
	}
	~TSide()
	{
		if (!callback.m_bEnded)
			task.Run([&] { delete session; });
		reactor.Stop(0);
		reactor.Join();
	}
	CSelectReactor reactor;
	CTask task{&reactor};
	CFTDCSession *session = nullptr;
	CNoCallback callback;
};

// Waits for a flag set on a reactor thread.
class CDoneSignal
{
public:
	void Set()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_bDone = true;
		m_cond.notify_all();
	}
	void WaitAndReset()
	{
		std::unique_lock<std::mutex> guard(m_lock);
		m_cond.wait(guard, [&] { return m_bDone; });
		m_bDone = false;
	}

private:
	std::mutex m_lock;
	std::condition_variable m_cond;
	bool m_bDone = false;
};

// The processor time a thread has used, in microseconds (its clock from pthread_getcpuclockid).
double ThreadCpuUs(clockid_t clock)
{
	struct timespec now;
	clock_gettime(clock, &now);
	return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

clockid_t CpuClockOf(pthread_t thread)
{
	clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
	pthread_getcpuclockid(thread, &clock);
	return clock;
}

double Median(std::vector<double> samples)
{
	if (samples.empty())
		return 0;
	std::sort(samples.begin(), samples.end());
	return samples[samples.size() / 2];
}

// Ping-pong over two FTDC sessions: the client publishes a ping on series 1, the server's
// subscriber answers with a pong on series 2, whose arrival sends the next ping.
class CSessionPingPong
{
public:
	explicit CSessionPingPong(const std::string &record)
		: m_record(record), m_pings(false, 0, 65536, 0), m_pongs(false, 0, 65536, 0),
		  m_pingReceiver(1, [this] { m_pongs.Append(m_record.data(), static_cast<int>(m_record.size())); }),
		  m_pongReceiver(2, [this] { OnPong(); })
	{
		std::unique_ptr<CChannel> client, server;
		ConnectPair(&client, &server);
		m_pServer.reset(new TSide(server.release()));
		m_pClient.reset(new TSide(client.release()));
		m_pServer->task.Run([&] {
			m_pServer->session->RegisterSubscriber(&m_pingReceiver);
			m_pServer->session->Publish(&m_pongs, 2, 0);
		});
		m_pClient->task.Run([&] {
			m_pClient->session->RegisterSubscriber(&m_pongReceiver);
			m_pClient->session->Publish(&m_pings, 1, 0);
		});
		m_pServer->task.Run([&] {
			bench::SetSyscallTag(TAG_SESSION);
			m_ServerCpu = CpuClockOf(pthread_self());
		});
		m_pClient->task.Run([&] {
			bench::SetSyscallTag(TAG_SESSION);
			m_ClientCpu = CpuClockOf(pthread_self());
		});
	}
	// Processor time both reactor threads have used so far, in microseconds.
	double CpuUs() { return ThreadCpuUs(m_ServerCpu) + ThreadCpuUs(m_ClientCpu); }
	CTask *ClientTask() { return &m_pClient->task; }
	CTask *ServerTask() { return &m_pServer->task; }
	~CSessionPingPong()
	{
		m_pClient.reset();
		m_pServer.reset();
	}
	// count round trips; each one's time in microseconds is added to samples.
	void Run(int count, std::vector<double> *samples)
	{
		m_pSamples = samples;
		m_nLeft = count;
		m_pClient->task.Run([&] { SendPing(); });
		m_done.WaitAndReset();
	}

private:
	void SendPing()
	{
		m_sent = Clock::now();
		m_pings.Append(m_record.data(), static_cast<int>(m_record.size()));
	}
	void OnPong()
	{
		m_pSamples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - m_sent).count());
		if (--m_nLeft > 0)
			SendPing();
		else
			m_done.Set();
	}

	std::string m_record;
	CQueueCachedFlow m_pings;
	CQueueCachedFlow m_pongs;
	CCallbackSubscriber m_pingReceiver;
	CCallbackSubscriber m_pongReceiver;
	std::unique_ptr<TSide> m_pServer;
	std::unique_ptr<TSide> m_pClient;
	Clock::time_point m_sent;
	int m_nLeft = 0;
	std::vector<double> *m_pSamples = nullptr;
	CDoneSignal m_done;
	clockid_t m_ServerCpu = CLOCK_THREAD_CPUTIME_ID;
	clockid_t m_ClientCpu = CLOCK_THREAD_CPUTIME_ID;
};

// The same exchange on raw sockets of their own, run by the same two threads as the
// sessions (as tasks on their reactors, which then wait for nothing else), so both
// exchanges share the threads' places on the machine: the echo side waits in poll,
// reads the frame and sends it back; the pinger sends and waits in poll for the answer.
class CRawPingPong
{
public:
	CRawPingPong(int frameLength, CSessionPingPong *threads) : m_nLength(frameLength), m_pThreads(threads)
	{
		ConnectPair(&m_pClient, &m_pServer);
	}
	void Run(int count, std::vector<double> *samples)
	{
		CDoneSignal echoed;
		std::function<void()> echo = [&] {
			bench::SetSyscallTag(TAG_RAW);
			std::vector<char> frame(static_cast<size_t>(m_nLength));
			for (int i = 0; i < count; i++) {
				if (!ReceiveAll(m_pServer->GetId(), frame.data()) || !SendAll(m_pServer->GetId(), frame.data()))
					break;
			}
			bench::SetSyscallTag(TAG_SESSION);
			echoed.Set();
		};
		m_pThreads->ServerTask()->Post(&echo);
		m_pThreads->ClientTask()->Run([&] {
			bench::SetSyscallTag(TAG_RAW);
			std::vector<char> frame(static_cast<size_t>(m_nLength), 'p');
			for (int i = 0; i < count; i++) {
				Clock::time_point start = Clock::now();
				if (!SendAll(m_pClient->GetId(), frame.data()) || !ReceiveAll(m_pClient->GetId(), frame.data()))
					break;
				samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
			}
			bench::SetSyscallTag(TAG_SESSION);
		});
		echoed.WaitAndReset();
	}

private:
	bool SendAll(int fd, const char *data)
	{
		int sent = 0;
		while (sent < m_nLength) {
			ssize_t n = send(fd, data + sent, static_cast<size_t>(m_nLength - sent), MSG_NOSIGNAL);
			if (n > 0)
				sent += static_cast<int>(n);
			else if (n < 0 && errno != EAGAIN && errno != EINTR)
				return false;
		}
		return true;
	}
	bool ReceiveAll(int fd, char *data)
	{
		int received = 0;
		while (received < m_nLength) {
			struct pollfd entry = {fd, POLLIN, 0};
			if (poll(&entry, 1, 1000) <= 0)
				return false;
			ssize_t n = recv(fd, data + received, static_cast<size_t>(m_nLength - received), 0);
			if (n > 0)
				received += static_cast<int>(n);
			else if (n == 0 || (errno != EAGAIN && errno != EINTR))
				return false;
		}
		return true;
	}

	int m_nLength;
	CSessionPingPong *m_pThreads;
	std::unique_ptr<CChannel> m_pClient;
	std::unique_ptr<CChannel> m_pServer;
};

void BM_FtdcSessionPingPongAgainstRawSocket(benchmark::State &state)
{
	std::string record = MakeRecord(0x5001, static_cast<int>(state.range(0)));
	// On the wire: XMP header, compress header, the package.
	int frameLength = 4 + 2 + static_cast<int>(record.size());
	CSessionPingPong session(record);
	CRawPingPong raw(frameLength, &session);
	std::vector<double> sessionSamples, rawSamples;
	// Short alternating batches, so a change in the machine's load falls on both alike.
	const int batch = 100;
	long sessionCalls = 0, rawCalls = 0, sessionClockReads = 0, rawClockReads = 0;
	double sessionCpu = 0, rawCpu = 0;
	for (auto _ : state) {
		long calls = bench::SyscallCount(TAG_RAW), clockReads = bench::ClockReadCount(TAG_RAW);
		double cpu = session.CpuUs();
		raw.Run(batch, &rawSamples);
		rawCpu += session.CpuUs() - cpu;
		rawCalls += bench::SyscallCount(TAG_RAW) - calls;
		rawClockReads += bench::ClockReadCount(TAG_RAW) - clockReads;
		calls = bench::SyscallCount(TAG_SESSION);
		clockReads = bench::ClockReadCount(TAG_SESSION);
		cpu = session.CpuUs();
		session.Run(batch, &sessionSamples);
		sessionCpu += session.CpuUs() - cpu;
		sessionCalls += bench::SyscallCount(TAG_SESSION) - calls;
		sessionClockReads += bench::ClockReadCount(TAG_SESSION) - clockReads;
	}
	double roundTrips = static_cast<double>(state.iterations()) * batch;
	double sessionMedian = Median(sessionSamples);
	double rawMedian = Median(rawSamples);
	state.counters["frame_bytes"] = frameLength;
	state.counters["raw_median_us"] = rawMedian;
	state.counters["session_median_us"] = sessionMedian;
	state.counters["ratio"] = rawMedian > 0 ? sessionMedian / rawMedian : 0;
	state.counters["raw_syscalls_per_rt"] = rawCalls / roundTrips;
	state.counters["session_syscalls_per_rt"] = sessionCalls / roundTrips;
	state.counters["raw_clock_reads_per_rt"] = rawClockReads / roundTrips;
	state.counters["session_clock_reads_per_rt"] = sessionClockReads / roundTrips;
	state.counters["raw_cpu_us_per_rt"] = rawCpu / roundTrips;
	state.counters["session_cpu_us_per_rt"] = sessionCpu / roundTrips;
	state.SetItemsProcessed(state.iterations() * batch * 2);
}
BENCHMARK(BM_FtdcSessionPingPongAgainstRawSocket)->Arg(44)->Arg(400)->Iterations(100)->Unit(benchmark::kMillisecond);

// A server session publishes a flow of count packages on series 3; the client's
// subscriber takes them all. Argument 1 switches the publisher's coding on.
void BM_FtdcPublishedFlowThroughput(benchmark::State &state)
{
	const int count = 100000;
	bool compress = state.range(0) != 0;
	std::string record = MakeRecord(0x5031, 300);
	CQueueCachedFlow flow(false, 0, 1 << 20, 0);
	for (int i = 0; i < count; i++)
		flow.Append(record.data(), static_cast<int>(record.size()));

	std::unique_ptr<CChannel> client, server;
	ConnectPair(&client, &server);
	TSide serverSide(server.release());
	TSide clientSide(client.release());
	CDoneSignal done;
	CCallbackSubscriber subscriber(3, [&] {
		if (subscriber.m_nCount == count)
			done.Set();
	});
	clientSide.task.Run([&] { clientSide.session->RegisterSubscriber(&subscriber); });
	if (compress)
		serverSide.task.Run(
			[&] { serverSide.session->GetCompressProtocol()->AddCompressMethod(COMPRESS_METHOD_ZERO_RUN_LENGTH, 1); });

	for (auto _ : state) {
		clientSide.task.Run([&] { subscriber.m_nCount = 0; });
		serverSide.task.Run([&] { serverSide.session->Publish(&flow, 3, 0); });
		done.WaitAndReset();
	}
	state.counters["package_bytes"] = static_cast<double>(record.size());
	state.SetItemsProcessed(state.iterations() * count);
	state.SetLabel(compress ? "zero-run-length coding" : "plain");
}
BENCHMARK(BM_FtdcPublishedFlowThroughput)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

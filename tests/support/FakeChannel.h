// A channel without a socket for byte-level tests: reads come from a script (bytes,
// "nothing now", errors), writes are recorded and can be cut short or fail.
#ifndef TESTS_SUPPORT_FAKE_CHANNEL_H
#define TESTS_SUPPORT_FAKE_CHANNEL_H

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "network/Channel.h"

class CFakeChannel : public zelvo_zrk::CChannel
{
public:
	// fd is only reported (GetId, the reactor ids); nothing is opened.
	explicit CFakeChannel(int type = zelvo_zrk::CT_STREAM, int fd = 1000) : CChannel(type, fd) {}
	~CFakeChannel() override { Disconnect(); }

	// One read result: the bytes (a smaller read takes a part, the rest stays first).
	void AddRead(const std::string &bytes) { m_reads.push_back(TRead{READ_BYTES, bytes}); }
	// One read that finds nothing (0).
	void AddReadNothing() { m_reads.push_back(TRead{READ_NOTHING, std::string()}); }
	// One read that fails (-1, the peer closed).
	void AddReadError() { m_reads.push_back(TRead{READ_ERROR, std::string()}); }
	size_t PendingReads() const { return m_reads.size(); }

	int ReadImp(int size, char *buffer) override
	{
		m_readSizes.push_back(size);
		if (m_reads.empty())
			return 0;
		TRead &read = m_reads.front();
		if (read.kind != READ_BYTES) {
			int result = read.kind == READ_ERROR ? -1 : 0;
			m_reads.pop_front();
			return result;
		}
		int n = std::min(size, static_cast<int>(read.bytes.size()));
		memcpy(buffer, read.bytes.data(), static_cast<size_t>(n));
		read.bytes.erase(0, static_cast<size_t>(n));
		if (read.bytes.empty())
			m_reads.pop_front();
		return n;
	}

	int WriteImp(int length, const char *data) override
	{
		m_writeSizes.push_back(length);
		if (m_bFailWrites)
			return -1;
		int n = std::min(length, m_nWriteLimit);
		if (m_nAcceptBudget >= 0) {
			n = std::min(n, m_nAcceptBudget);
			m_nAcceptBudget -= n;
		}
		m_written.append(data, static_cast<size_t>(n));
		return n;
	}

	bool AvailableImp(int *, int *) override { return true; }
	bool DisconnectImp() override
	{
		m_nDisconnects++;
		return false;
	}
	bool CheckConnectionImp() override { return true; }
	bool ShortReadEmptiesSocket() override { return m_bShortReadEmpties; }
	bool HasBufferedInput() override { return m_bBufferedWhilePending && !m_reads.empty(); }

	// Everything written so far, and the length asked for in each write call.
	std::string m_written;
	std::vector<int> m_writeSizes;
	std::vector<int> m_readSizes;
	// Bytes one write takes at most.
	int m_nWriteLimit = INT_MAX;
	// Bytes all further writes take together (below 0: no limit).
	int m_nAcceptBudget = -1;
	bool m_bFailWrites = false;
	int m_nDisconnects = 0;
	// Reads like a TCP socket: a short read says the socket is empty.
	bool m_bShortReadEmpties = false;
	// Reports the scripted reads still pending as input the channel holds (as TLS does).
	bool m_bBufferedWhilePending = false;

private:
	enum EReadKind
	{
		READ_BYTES,
		READ_NOTHING,
		READ_ERROR
	};
	struct TRead
	{
		EReadKind kind;
		std::string bytes;
	};
	std::deque<TRead> m_reads;
};

#endif

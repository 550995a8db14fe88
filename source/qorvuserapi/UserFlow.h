// The counter flow of one subscribed topic: a small file under the flow path that keeps
// the topic's communication phase and how many of its packages were received, so that
// the next run resumes the topic where this one stopped. It stores no packages: every
// append only counts and rewrites the one line of the file.
//
// The file holds one line at offset 0, "%5d,%10d\n" with the phase and the count, each
// right-aligned in its width (17 bytes while both fit); it is rewritten in place and
// never shortened. It is named by the flow path, the topic's name and ".con".
//
// The line is stored through a shared mapping of the file's start once the file holds
// it: each count then costs a store into the page cache, no system call, and a process
// that dies has left the count of every package it took. Where the file cannot be mapped,
// or a line is longer than the mapped part, the line is written with one write call.
// A process that ends by exit while the line is stored finds it whole (RecordWrite.h).
#ifndef QORV_USER_FLOW_H
#define QORV_USER_FLOW_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "flow/Flow.h"

// The longest line: a 5-digit phase and the count's 11 characters at most (the sign of
// the smallest int), the comma and the line end.
const int USER_FLOW_LINE_MAX = 18;

// Formats the line as "%5d,%10d\n" does into out (USER_FLOW_LINE_MAX bytes, no
// terminating zero); returns its length.
int FormatUserFlowLine(int phase, int count, char *out);

class CUserFlow : public zelvo_zrk::CFlow
{
public:
	CUserFlow();
	// Closes the file.
	~CUserFlow() override;
	CUserFlow(const CUserFlow &) = delete;
	CUserFlow &operator=(const CUserFlow &) = delete;

	// The count; any thread (the login reads it while the reactor thread counts).
	int GetCount() override;
	uint16_t GetCommPhaseNo() override;
	// Nothing can be read back from a counter flow: both forms are a fatal stop.
	int Get(int id, const void **data) override;
	int Get(int id, void *buffer, int length) override;
	// A new phase starts the count again at 0 (and rewrites the line).
	void SetCommPhaseNo(uint16_t phase) override;
	// Sets the count; true when the line was written.
	bool Truncate(int count) override;
	// Counts one package (the data is not kept); the new count minus 1.
	int Append(const void *data, int length) override;
	int *GetCountAddress() override;

	// Opens (or creates) the file of the topic name under the flow path. With resume,
	// an existing line gives the phase and the count; else the current values are
	// written. A file that can be neither opened nor created, or whose line cannot be
	// written, is a fatal stop.
	void Open(const char *name, const char *flowPath, bool resume);

	const std::string &GetPath() const { return m_Path; }
	// Whether the line is stored through the mapping (else through the stream).
	bool IsMapped() const { return m_pMappedLine != nullptr; }

private:
	// Rewrites the line at offset 0 (with one write when it is not mapped); false when it
	// was not written. Once the process is ending nothing is written (and true returned).
	bool WriteLine();
	// Maps the start of the file (up to a page) when it holds at least a line of 17
	// bytes. A file that cannot be mapped after a line was written to it is not tried again.
	void MapLine(bool afterWrite);
	void UnmapLine();
	void SetCount(int count) { __atomic_store_n(&m_nCount, count, __ATOMIC_RELEASE); }

	FILE *m_pFile;
	char *m_pMappedLine;
	size_t m_nMappedLength;
	bool m_bMapRefused;
	// Written on the reactor thread, read by the login on the application's threads.
	int m_nCount;
	uint16_t m_nCommPhaseNo;
	std::string m_Path;
};

#endif

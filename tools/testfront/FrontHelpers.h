// Small helpers the parts of the test front share (internal to the test front): the
// packages it builds, the texts of record members, the local time as text.
#ifndef QORV_TEST_FRONT_FRONT_HELPERS_H
#define QORV_TEST_FRONT_FRONT_HELPERS_H

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ftdprotocol/FTDCPackage.h"

namespace qorv_testfront {

// Packages of the front: room for any answer, and in front of it for the lower headers.
const int FRONT_PACKAGE_CAPACITY = 4032;
const int FRONT_PACKAGE_RESERVE = 1000;

inline void NewPackage(zelvo_zrk::CFTDCPackage *package)
{
	package->Allocate(FRONT_PACKAGE_CAPACITY, FRONT_PACKAGE_RESERVE);
}

// A C text into a member, cut to the member's width (null reads as empty); the bytes
// after its NUL are left as they were.
template <size_t N>
void CopyText(char (&to)[N], const char *from)
{
	snprintf(to, N, "%s", from != nullptr ? from : "");
}

// A record's text member into another's, read within its own width (a client's text
// may fill its member without a NUL).
template <size_t N, size_t M>
void CopyMember(char (&to)[N], const char (&from)[M])
{
	snprintf(to, N, "%.*s", static_cast<int>(strnlen(from, M)), from);
}

// A text into a member, cut to the member's width, the rest zero. A member's text is
// read within its own width.
template <size_t N>
void Text(char (&to)[N], const std::string &from)
{
	memset(to, 0, N);
	memcpy(to, from.data(), from.size() < N - 1 ? from.size() : N - 1);
}

template <size_t N, size_t M>
void Text(char (&to)[N], const char (&from)[M])
{
	Text(to, std::string(from, strnlen(from, M)));
}

// A member's text, read within the member (whether or not it holds its NUL).
template <size_t N>
std::string Str(const char (&member)[N])
{
	return std::string(member, strnlen(member, N));
}

// The wall clock's local time in a strftime format ("%H:%M:%S", "%Y%m%d").
inline std::string LocalTimeText(const char *format)
{
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	char text[16];
	strftime(text, sizeof(text), format, &local);
	return text;
}

} // namespace qorv_testfront

#endif

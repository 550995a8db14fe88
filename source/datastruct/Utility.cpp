/*
 * Small helpers with no shared state: SM3 digests through OpenSSL's EVP interface and a
 * 32-character text made from one, day numbers counted from 1980, and file access after a path
 * rewrite. Every file entry point first copies the path into a fixed stack buffer through
 * NormalizePath and fails with errno set, before touching the file system, when that cannot be
 * done; NormalizedFopen builds on NormalizedOpen, so its files also get close-on-exec and mode
 * 0600.
 */
#include "datastruct/Utility.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "platform/ForkGate.h"
#include "platform/PlatformFile.h"

namespace zelvo_zrk {

namespace {
const char g_digestAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
} // namespace

void SM3Digest(char *message, int length, unsigned char digest[SM3_DIGEST_LENGTH])
{
	// Zeroed first, so an early return or a failed digest leaves an all-zero result.
	memset(digest, 0, SM3_DIGEST_LENGTH);
	if (message == nullptr || length < 0)
		return;
	unsigned int size = 0;
	CForkGateSection gate;
	EVP_Digest(message, static_cast<size_t>(length), digest, &size, EVP_sm3(), nullptr);
}

void SM3DigestText(char *out, const char *a, const char *b)
{
	if (out == nullptr)
		return;
	if (a == nullptr)
		a = "";
	if (b == nullptr)
		b = "";
	size_t lengthA = strlen(a);
	size_t lengthB = strlen(b);
	// The extra byte keeps the allocation nonzero when both texts are empty. If calloc fails, the
	// digest stays zero and the output is 32 '0's, as for two empty texts.
	char *joined = static_cast<char *>(calloc(lengthA + lengthB + 1, 1));
	unsigned char digest[SM3_DIGEST_LENGTH];
	memset(digest, 0, sizeof(digest));
	if (joined != nullptr) {
		memcpy(joined, a, lengthA);
		memcpy(joined + lengthA, b, lengthB);
		if (lengthA + lengthB > 0)
			SM3Digest(joined, static_cast<int>(lengthA + lengthB), digest);
		free(joined);
	}
	// Each of the first 32 digest bytes picks one character: a byte of 200 gives 200 % 62 = 14,
	// the letter 'e'.
	for (int i = 0; i < SM3_DIGEST_TEXT_LENGTH; i++)
		out[i] = g_digestAlphabet[digest[i] % 62];
}

bool IsLeapYear(int year)
{
	// 1900 is not a leap year (divisible by 100 but not by 400); 2000 is.
	return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

namespace {

// Decimal value of a fixed-width piece of the date, read like atoi: leading blanks
// and a sign allowed, a non-digit ends the number.
int ReadNumber(const char *text, int width)
{
	char piece[8];
	int i = 0;
	for (; i < width && text[i] != '\0'; i++)
		piece[i] = text[i];
	// The width is at most 4 here, so the 8-byte piece always has room for the terminator.
	piece[i] = '\0';
	return atoi(piece);
}

} // namespace

int DateToDayNumber(const char *date)
{
	static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (date == nullptr)
		return 0;
	size_t length = strnlen(date, 8);
	int year = ReadNumber(date, 4);
	int month = length > 4 ? ReadNumber(date + 4, 2) : 0;
	int day = length > 6 ? ReadNumber(date + 6, 2) : 0;
	// Example: "19810301" gives 366 for leap year 1980, then 31 + 28 for January and February of
	// 1981, plus day 1: 426. Years before 1980 add nothing, and a text of 4 characters or fewer
	// gives month and day 0.
	int days = 0;
	for (int y = 1980; y < year; y++)
		days += IsLeapYear(y) ? 366 : 365;
	// Months beyond 12 add nothing: the table has 12 entries.
	for (int m = 1; m < month && m <= 12; m++) {
		days += monthDays[m - 1];
		if (m == 2 && IsLeapYear(year))
			days += 1;
	}
	return days + day;
}

namespace {

// The path with every '\\', '/' and '$' turned into '/'. False when it is null (errno
// EINVAL) or too long (ENAMETOOLONG).
bool NormalizePath(const char *path, char (&normalized)[NORMALIZED_PATH_MAX + 1])
{
	if (path == nullptr) {
		errno = EINVAL;
		return false;
	}
	size_t length = strlen(path);
	if (length > static_cast<size_t>(NORMALIZED_PATH_MAX)) {
		errno = ENAMETOOLONG;
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		char c = path[i];
		normalized[i] = (c == '\\' || c == '/' || c == '$') ? '/' : c;
	}
	normalized[length] = '\0';
	return true;
}

} // namespace

int NormalizedOpen(const char *path, int flags)
{
	char normalized[NORMALIZED_PATH_MAX + 1];
	if (!NormalizePath(path, normalized))
		return -1;
	// The 0600 mode matters only when the flags include O_CREAT.
	return open(normalized, flags | O_CLOEXEC, 0600);
}

bool NormalizedReplaceWhole(const char *path, const char *data, size_t length)
{
	char normalized[NORMALIZED_PATH_MAX + 1];
	return NormalizePath(path, normalized) && PlatformReplaceFileWhole(normalized, data, length);
}

long long NormalizedReadStart(const char *path, char *buffer, size_t capacity)
{
	char normalized[NORMALIZED_PATH_MAX + 1];
	return NormalizePath(path, normalized) ? PlatformReadFileStart(normalized, buffer, capacity) : -1;
}

FILE *NormalizedFopen(const char *path, const char *mode)
{
	if (path == nullptr || mode == nullptr) {
		errno = EINVAL;
		return nullptr;
	}
	int flags;
	// Only the first character and a '+' anywhere decide the flags: "rb+" opens O_RDWR, "ab"
	// O_WRONLY | O_CREAT | O_APPEND.
	bool plus = strchr(mode, '+') != nullptr;
	switch (mode[0]) {
	case 'r':
		flags = plus ? O_RDWR : O_RDONLY;
		break;
	case 'w':
		flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
		break;
	case 'a':
		flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
		break;
	default:
		errno = EINVAL;
		return nullptr;
	}
	int fd = NormalizedOpen(path, flags);
	if (fd < 0)
		return nullptr;
	FILE *file = fdopen(fd, mode);
	if (file == nullptr) {
		// close may overwrite errno, so fdopen's error is restored for the caller.
		int saved = errno;
		close(fd);
		errno = saved;
	}
	return file;
}

} // namespace zelvo_zrk

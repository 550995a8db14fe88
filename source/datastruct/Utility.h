// Small utilities of the framework: the SM3 digest text of the login's "GM" password
// form, day numbers of dates, and file opening with normalised path separators.
#ifndef ZRK_UTILITY_H
#define ZRK_UTILITY_H

#include <cstddef>
#include <cstdio>

namespace zelvo_zrk {

const int SM3_DIGEST_LENGTH = 32;
const int SM3_DIGEST_TEXT_LENGTH = 32;

// The 32-byte SM3 digest of the message.
void SM3Digest(char *message, int length, unsigned char digest[SM3_DIGEST_LENGTH]);

// Writes 32 characters (no terminating zero) to out: each byte of the SM3 digest of a
// and b joined, mod 62, picks a character of 0-9, a-z, A-Z. Two empty texts give 32 '0's.
void SM3DigestText(char *out, const char *a, const char *b);

bool IsLeapYear(int year);

// Day number of an 8-character date YYYYMMDD; 1 January 1980 is day 1.
int DateToDayNumber(const char *date);

// Longest path NormalizedFopen accepts (without its terminating zero).
const int NORMALIZED_PATH_MAX = 4095;

// Opens the path after turning every '\\', '/' and '$' into '/'. Files it creates get
// mode 0600. Null when the file cannot be opened or the path is too long (errno is
// ENAMETOOLONG then: a longer path is never cut, so two files never collide).
FILE *NormalizedFopen(const char *path, const char *mode);
// The same path as a descriptor, opened with the open flags and close-on-exec (files it
// creates get mode 0600): for a file written with write calls of its own, which leave
// nothing waiting in a stream. -1 when it cannot be opened (errno set, as above).
int NormalizedOpen(const char *path, int flags);
// Replaces the content of the file at the same path with the bytes, whole or not at all
// (PlatformReplaceFileWhole: a new file beside the file the path names, links followed
// where another user cannot have planted them, with its mode, owner and group, renamed
// over it; in place where that cannot be). False when the file was left as it was (errno
// set, as above).
bool NormalizedReplaceWhole(const char *path, const char *data, size_t length);
// Reads at most capacity bytes from the start of the regular file at the same path, the
// links followed as NormalizedReplaceWhole follows them (PlatformReadFileStart: anything
// but a regular file is not even opened). The count read; PLATFORM_READ_NO_FILE where
// there is no file at the name; -1 when none could be read (errno set).
long long NormalizedReadStart(const char *path, char *buffer, size_t capacity);

} // namespace zelvo_zrk

#endif

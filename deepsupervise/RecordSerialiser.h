// The serialisation of terminal-information records: each field trimmed, its "@"
// escaped, appended to a text and followed by "@".
#ifndef DS_RECORD_SERIALISER_H
#define DS_RECORD_SERIALISER_H

#include <cstddef>
#include <string>

#include "deepsupervise/SystemInfoRecords.h"

namespace zelvo_deep_supervise {

// Drops leading and trailing blanks (the space character) and turns every inner run of
// two or more blanks into one.
std::string TrimField(const char *field, size_t length);

// Every "@" becomes "&at".
std::string EscapeAt(const std::string &field);

// Appends one field to the zero-terminated text in a buffer of capacity bytes: an
// empty field as "@", any other trimmed and escaped and followed by "@". -2 when it
// does not fit with the text's terminating zero (the text is left as it was), else 0.
int AppendField(char *text, int capacity, const char *field, size_t length);

// A text member: its characters before the terminating zero, never past its width.
int AppendTextMember(char *text, int capacity, const char *member, size_t width);
// A one-character member: a field of that character, or an empty field for zero.
int AppendCharMember(char *text, int capacity, char member);

// The record's fields in order, each by AppendField. The first failure (-2) is
// returned at once, leaving the fields before it in the text.
int SerialiseRecord(char *text, int capacity, const DSWindowsSystemInfo &record);
int SerialiseRecord(char *text, int capacity, const DSTenFieldInfo &record);
int SerialiseRecord(char *text, int capacity, const DSElevenFieldInfo &record);
int SerialiseRecord(char *text, int capacity, const DSNineFieldInfo &record);
int SerialiseRecord(char *text, int capacity, const DSFifteenFieldInfo &record);
int SerialiseRecord(char *text, int capacity, const DSOfflineRecord &record);
int SerialiseRecord(char *text, int capacity, const DSAdditionalInfo &record);

} // namespace zelvo_deep_supervise

#endif

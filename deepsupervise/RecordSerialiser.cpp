/*
 * Serialises fixed-width records into one text of fields, each field followed by "@". Each
 * SerialiseRecord overload chains a CFieldWriter over the record's members in a fixed order. Every
 * member passes through AppendTextMember or AppendCharMember into AppendField, which trims blanks
 * with TrimField, escapes "@" with EscapeAt and appends the value. The writer stops appending
 * after the first failure, so the fields before it stay in the text. The caller's buffer must
 * already hold a zero-terminated text, possibly empty, within capacity.
 */
#include "deepsupervise/RecordSerialiser.h"

#include <cstring>

namespace zelvo_deep_supervise {

namespace {

// Appends the fields one after another and keeps the first failure.
class CFieldWriter
{
public:
	CFieldWriter(char *text, int capacity) : m_pText(text), m_nCapacity(capacity), m_nResult(0) {}

	// WIDTH comes from the member's array type, so the length scan stops at the member's end even
	// when it holds no zero.
	template <size_t WIDTH>
	CFieldWriter &Text(const char (&member)[WIDTH])
	{
		if (m_nResult == 0)
		{
			m_nResult = AppendTextMember(m_pText, m_nCapacity, member, WIDTH);
		}
		return *this;
	}

	CFieldWriter &Char(char member)
	{
		if (m_nResult == 0)
		{
			m_nResult = AppendCharMember(m_pText, m_nCapacity, member);
		}
		return *this;
	}

	// Writes a lone "@", the same as an empty member, to keep a record's field count fixed.
	CFieldWriter &Empty()
	{
		if (m_nResult == 0)
		{
			m_nResult = AppendField(m_pText, m_nCapacity, "", 0);
		}
		return *this;
	}

	int Result() const { return m_nResult; }

private:
	char *m_pText;
	int m_nCapacity;
	// 0 until an append fails; after that it holds the failing code (-2), and every later call is
	// skipped.
	int m_nResult;
};

} // namespace

// Only the space character counts as a blank, so tabs are kept. For example "  a   b " (length 8)
// gives begin 2 and end 7, and the inner run of three spaces collapses, giving "a b".
std::string TrimField(const char *field, size_t length)
{
	size_t begin = 0;
	size_t end = length;
	while (begin < end && field[begin] == ' ')
	{
		begin++;
	}
	while (end > begin && field[end - 1] == ' ')
	{
		end--;
	}
	std::string trimmed;
	trimmed.reserve(end - begin);
	for (size_t i = begin; i < end; i++)
	{
		if (field[i] == ' ' && !trimmed.empty() && trimmed.back() == ' ')
		{
			continue;
		}
		trimmed.push_back(field[i]);
	}
	return trimmed;
}

// A "@" inside a value would otherwise read as a field end: "a@b" becomes "a&atb".
std::string EscapeAt(const std::string &field)
{
	std::string escaped;
	escaped.reserve(field.size());
	for (char c : field)
	{
		if (c == '@')
		{
			escaped.append("&at");
		}
		else
		{
			escaped.push_back(c);
		}
	}
	return escaped;
}

int AppendField(char *text, int capacity, const char *field, size_t length)
{
	if (text == nullptr || capacity <= 0)
	{
		return -2;
	}
	// The scan is bounded by capacity; a buffer with no zero inside it gives room 0, and the
	// append then fails.
	size_t current = strnlen(text, static_cast<size_t>(capacity));
	size_t room = static_cast<size_t>(capacity) - current;
	if (length == 0)
	{
		if (room < 2)
		{
			return -2;
		}
		text[current] = '@';
		text[current + 1] = '\0';
		return 0;
	}
	std::string value = EscapeAt(TrimField(field, length));
	// Two more bytes are needed for the "@" and the zero. For example, capacity 10 with 5 bytes
	// used leaves room 5, which is just enough for "abc". A member of only spaces trims to an
	// empty value and is appended as a lone "@".
	if (room < value.size() + 2)
	{
		return -2;
	}
	memcpy(text + current, value.data(), value.size());
	text[current + value.size()] = '@';
	text[current + value.size() + 1] = '\0';
	return 0;
}

int AppendTextMember(char *text, int capacity, const char *member, size_t width)
{
	return AppendField(text, capacity, member, strnlen(member, width));
}

int AppendCharMember(char *text, int capacity, char member)
{
	// A zero character becomes length 0, so the member's address is read only for a non-zero
	// character.
	return AppendField(text, capacity, &member, member != '\0' ? 1 : 0);
}

int SerialiseRecord(char *text, int capacity, const DSWindowsSystemInfo &r)
{
	return CFieldWriter(text, capacity)
		.Char(r.InfoType).Text(r.CollectTime).Text(r.IPAddress1).Text(r.IPAddress2)
		.Text(r.MacAddress1).Text(r.MacAddress2).Text(r.HostName).Text(r.OSVersion)
		.Text(r.DiskSerial).Text(r.CpuID).Text(r.BiosSerial).Text(r.SystemDriveInfo)
		.Result();
}

int SerialiseRecord(char *text, int capacity, const DSTenFieldInfo &r)
{
	return CFieldWriter(text, capacity)
		.Char(r.InfoType).Text(r.CollectTime).Text(r.IPAddress1).Text(r.IPAddress2)
		.Text(r.MacAddress1).Text(r.MacAddress2).Text(r.HostName).Text(r.OSVersion)
		.Text(r.DiskSerial).Text(r.CpuID)
		.Result();
}

int SerialiseRecord(char *text, int capacity, const DSElevenFieldInfo &r)
{
	return CFieldWriter(text, capacity)
		.Char(r.InfoType).Text(r.CollectTime).Text(r.IPAddress1).Text(r.IPAddress2)
		.Text(r.MacAddress1).Text(r.MacAddress2).Text(r.HostName).Text(r.OSVersion)
		.Text(r.DiskSerial).Text(r.CpuID).Text(r.BiosSerial)
		.Result();
}

int SerialiseRecord(char *text, int capacity, const DSNineFieldInfo &r)
{
	return CFieldWriter(text, capacity)
		.Char(r.InfoType).Text(r.CollectTime).Text(r.IPAddress)
		.Text(r.Field4).Text(r.Field5).Text(r.Field6).Text(r.Field7).Text(r.Field8).Text(r.Field9)
		.Result();
}

int SerialiseRecord(char *text, int capacity, const DSFifteenFieldInfo &r)
{
	return CFieldWriter(text, capacity)
		.Char(r.InfoType).Text(r.CollectTime).Text(r.IPAddress)
		.Text(r.Field4).Text(r.Field5).Text(r.Field6).Text(r.Field7).Text(r.Field8).Text(r.Field9)
		.Text(r.Field10).Text(r.Field11).Text(r.Field12).Text(r.Field13).Text(r.Field14).Text(r.Field15)
		.Result();
}

int SerialiseRecord(char *text, int capacity, const DSOfflineRecord &r)
{
	return CFieldWriter(text, capacity)
		.Char(r.InfoType).Text(r.CollectTime).Text(r.FirstText).Text(r.SecondText).Char(r.EndMark)
		.Result();
}

int SerialiseRecord(char *text, int capacity, const DSAdditionalInfo &r)
{
	CFieldWriter writer(text, capacity);
	writer.Char(r.InfoType).Text(r.AppID);
	// Both branches append seven fields. The non-zero Selector writes the relay texts; zero writes
	// the three direct texts plus four empty fields, so Remark always lands in the same position.
	if (r.Selector != 0)
	{
		writer.Text(r.RelayIPAddress).Text(r.RelayPort).Text(r.RelayTime).Text(r.RelayAppID)
			.Text(r.TerminalIPAddress).Text(r.TerminalPort).Text(r.TerminalInfo);
	}
	else
	{
		writer.Text(r.IPAddress).Text(r.Port).Text(r.LoginTime).Empty().Empty().Empty().Empty();
	}
	// Runs after either branch; it appends nothing if an earlier field already failed.
	return writer.Text(r.Remark).Char(r.EndMark).Result();
}

} // namespace zelvo_deep_supervise

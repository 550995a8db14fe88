/*
 * Reads the line one character ahead: Advance keeps the current and next characters, ReadToken
 * copies up to a delimiter, and GetNextToken handles quotes and the separator, recording in
 * m_nState why parsing ended.
 */
#include "datastruct/CSVParser.h"

#include "event/EventMonitor.h"

namespace zelvo_zrk {

namespace {
bool IsLineEnd(char c)
{
	return c == '\0' || c == '\r' || c == '\n';
}
} // namespace

CCSVParser::CCSVParser(const char *line)
	: m_nState(CSV_STATE_MORE), m_pszLine(line != nullptr ? line : ""), m_pPosition(m_pszLine), m_chCurrent(0),
	  m_chNext(0)
{
	m_szToken[0] = '\0';
	Advance();
}

void CCSVParser::Advance()
{
	m_chCurrent = *m_pPosition;
	// At the line end the position stays put, so every later call reports 0 again.
	if (IsLineEnd(m_chCurrent)) {
		m_chCurrent = 0;
		m_chNext = 0;
		return;
	}
	++m_pPosition;
	m_chNext = IsLineEnd(*m_pPosition) ? 0 : *m_pPosition;
}

void CCSVParser::ReadToken(char delimiter)
{
	int length = 0;
	for (int i = 0; i < CSV_MAX_TOKEN_LENGTH; i++) {
		if (m_chCurrent == 0)
			break;
		if (m_chCurrent == delimiter) {
			// This only applies inside quotes; in an unquoted token a quote is stored as it is.
			if (m_chCurrent == '"' && m_chNext == '"')
				Advance(); // an escaped quote: one quote is stored
			else
				break;
		}
		m_szToken[length++] = m_chCurrent;
		Advance();
	}
	m_szToken[length] = '\0';
}

char *CCSVParser::GetNextToken()
{
	if (m_nState != CSV_STATE_MORE)
		return nullptr;
	if (m_chCurrent == '"') {
		Advance();
		ReadToken('"');
		if (m_chCurrent != '"') {
			m_nState = CSV_STATE_UNCLOSED;
			return nullptr;
		}
		Advance();
	} else {
		ReadToken(',');
	}
	if (m_chCurrent == ',') {
		m_nState = CSV_STATE_MORE;
		Advance();
		return m_szToken;
	}
	if (m_chCurrent == 0) {
		m_nState = CSV_STATE_END;
		return m_szToken;
	}
	// Neither a separator nor the end follows: either the token filled 2048 characters, or text
	// followed a closing quote, as in "a"b.
	m_nState = CSV_STATE_TOO_LONG;
	g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "CCSVParser::%s, content too long. max support len [%d]",
		"zelvo_zrk::CCSVParser::GetNextToken", CSV_MAX_TOKEN_LENGTH);
	return nullptr;
}

} // namespace zelvo_zrk

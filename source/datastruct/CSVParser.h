// Splits one line of comma-separated values into tokens. Double quotes enclose a token
// that may hold commas; two double quotes inside it stand for one. CR or LF end the line.
#ifndef ZRK_CSV_PARSER_H
#define ZRK_CSV_PARSER_H

namespace zelvo_zrk {

const int CSV_MAX_TOKEN_LENGTH = 2048;

enum
{
	CSV_STATE_MORE = 1,		 // more tokens may follow
	CSV_STATE_END = 2,		 // the last token was returned
	CSV_STATE_UNCLOSED = 3,	 // a quoted token was not closed
	CSV_STATE_TOO_LONG = 4	 // a token was too long or followed by stray text
};

class CCSVParser
{
public:
	// The line is not copied: it must outlive the parser.
	explicit CCSVParser(const char *line);
	virtual ~CCSVParser() {}

	// The next token (valid until the next call), or null once parsing has ended.
	char *GetNextToken();
	int GetState() const { return m_nState; }

private:
	void Advance();
	void ReadToken(char delimiter);

	int m_nState;
	const char *m_pszLine;
	char m_szToken[CSV_MAX_TOKEN_LENGTH + 1];
	const char *m_pPosition;
	char m_chCurrent;
	char m_chNext;
};

} // namespace zelvo_zrk

#endif

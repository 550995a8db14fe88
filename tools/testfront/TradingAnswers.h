// The test front's trading desk: what a front answers to every trading request and
// query, with the notifications a trading system publishes.
//
//   - An order (0x5020) is checked (a listed instrument, a positive volume, a limit
//     price for a limit order, enough position to close), acknowledged (0x5021, the
//     order echoed with its OrderSysID) and published on the private topic (series 2)
//     as an order notification (0x5033) with the status "no trade, queueing". When it
//     fills, a trade (0x5032) and the order, now "all traded", follow on the topic.
//     By default every order fills at once (a limit order at its limit price, an order
//     at any price at the opposite best price); SetFillMode lets orders fill only when
//     they cross the instrument's book, or never. The book of an instrument the
//     front's market-data feed carries is the feed's best bid and ask: one market.
//   - An order action (0x5022) that deletes a queueing order cancels it: the
//     acknowledgement (0x5023), then the order "canceled" on the private topic. An
//     unknown or finished order is refused in the acknowledgement.
//   - Quotes, requests for quote, exercise orders, combination actions, deposits and
//     transfers are acknowledged and published likewise; positions and the account
//     follow every trade, deposit and transfer.
//   - Every query is answered from what the desk holds (the orders, trades, quotes,
//     positions and account of the session's day, the instruments and exchanges it
//     lists, fee and margin rates), its records in chained packages of
//     SetRecordsPerPackage records each ('C' ... 'L'); a query that matches nothing
//     gets one package with the RspInfo alone.
//   - The terminal-information package (0x5092) and the memory-database dump (0x501b)
//     have no answer; they are only recorded.
//   - The market-data requests (0x5072, 0x5074, 0x5082, 0x5084) are the front's
//     market-data feed's (MarketDataFeed.h).
//
// One private topic serves every user of the front. The codes the desk uses in the
// records' one-character members are the constants below (Describe prints them, with the
// instruments, for users of the testfront program). Every answer first looks for an
// error the test scripted (CTestFront::ScriptError): then the request is answered with
// that RspInfo (and its record echoed) and changes nothing.
#ifndef QORV_TEST_FRONT_TRADING_ANSWERS_H
#define QORV_TEST_FRONT_TRADING_ANSWERS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QorvFtdcUserApiStruct.h"
#include "ftdprotocol/FTDCPackage.h"

namespace qorv_testfront {

class CTestFront;
class CFrontSession;

// Codes of the one-character members.
const char FRONT_DIRECTION_BUY = '0';
const char FRONT_DIRECTION_SELL = '1';
const char FRONT_OFFSET_OPEN = '0';      // any other offset flag closes
const char FRONT_OFFSET_CLOSE = '1';
const char FRONT_HEDGE_SPECULATION = '1';
const char FRONT_PRICE_ANY = '1';
const char FRONT_PRICE_LIMIT = '2';
const char FRONT_ORDER_ALL_TRADED = '0';
const char FRONT_ORDER_NO_TRADE_QUEUEING = '3';
const char FRONT_ORDER_CANCELED = '5';
const char FRONT_ACTION_DELETE = '0';
const char FRONT_AMOUNT_IN = '1';        // deposit, transfer into the account
const char FRONT_AMOUNT_OUT = '2';

// Error ids of the desk's refusals.
const int FRONT_ERROR_INSTRUMENT_NOT_FOUND = 16;
const int FRONT_ERROR_BAD_VOLUME = 17;
const int FRONT_ERROR_BAD_PRICE = 18;
const int FRONT_ERROR_ORDER_NOT_FOUND = 25;
const int FRONT_ERROR_ORDER_FINISHED = 26;
const int FRONT_ERROR_NOT_ENOUGH_POSITION = 30;
const int FRONT_ERROR_NOT_ENOUGH_MONEY = 31;

// The account every investor starts the day with.
const double FRONT_PRE_BALANCE = 1000000.0;
// Margin: this share of a position's value; fee: this much per lot traded.
const double FRONT_MARGIN_RATE = 0.1;
const double FRONT_FEE_PER_LOT = 2.0;

enum TFillMode
{
	FILL_AT_ONCE,       // every order fills in full when it arrives
	FILL_WHEN_CROSSING, // a buy at or above the ask, a sell at or below the bid, any-price orders
	FILL_NEVER          // orders rest until canceled
};
// The fill mode of a name the testfront program takes ("at-once", "crossing", "never");
// false for any other name.
bool FillModeFromName(const std::string &name, TFillMode *mode);
// Those names in order, separated by ", ".
std::string FillModeNames();

class CTradingDesk
{
public:
	// The exchange and the instruments the desk lists.
	static constexpr char EXCHANGE_ID[] = "QFEX";

	explicit CTradingDesk(CTestFront *front);

	// Puts the desk's answers into the front's table.
	void Install();

	// Writes what a new desk trades and how: its instruments with their price limits
	// and opening book, the accounts, the fill modes, the topics it publishes on, the
	// one-character codes it reads and reports, and its refusals (ErrorID, ErrorMsg and
	// the requests refused so).
	static void Describe(FILE *out);

	// Settings (any thread).
	void SetFillMode(TFillMode mode);
	void SetRecordsPerPackage(int records);
	// The best bid and ask of a listed instrument (the market-data feed sets them on
	// every move of an instrument it carries).
	void SetBook(const char *instrumentID, double bid, double ask);
	// Front thread: the desk's record of a listed instrument (its tick, multiple,
	// pre-settlement price and the day's limits), or null for one it does not list.
	const CFTDQorvRspInstrumentField *GetListing(const std::string &instrumentID);

	// What the desk holds (any thread).
	std::vector<CFTDQorvOrderField> GetOrders();
	std::vector<CFTDQorvTradeField> GetTrades();
	std::vector<CFTDQorvRspInvestorPositionField> GetPositions();
	CFTDQorvRspInvestorAccountField GetAccount(const char *brokerID, const char *investorID);

private:
	struct TInstrument
	{
		CFTDQorvRspInstrumentField Record;
		double Bid;
		double Ask;
	};
	// Where a request's answer goes: its TID, the request's and the answer's record
	// types (null: the answer carries the RspInfo alone), and whether it is a query.
	struct TRoute
	{
		uint32_t ResponseTid;
		const zelvo_zrk::CFieldDescribe *Request;
		const zelvo_zrk::CFieldDescribe *Response;
		bool Query;
	};
	typedef void (CTradingDesk::*TAnswer)(CFrontSession *session, zelvo_zrk::CFTDCPackage *request,
		const TRoute &route);

	// Puts one answer into the table. A scripted error comes first: the answer TID with
	// the RspInfo and, for a request that is no query, its record echoed as the answer's.
	void Set(uint32_t requestTid, const TRoute &route, TAnswer answer);
	// The request's record echoed as the answer's (same-named members), accepted.
	void Echo(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	// Answers with the records in chained packages (per the records-per-package setting).
	void ReplyRecords(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, uint32_t tid,
		const zelvo_zrk::CFieldDescribe *describe, const std::vector<const void *> &records);
	void ReplyError(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, uint32_t tid,
		const zelvo_zrk::CFieldDescribe *describe, const void *record, int errorID, const char *errorMsg);
	// The front's day and the time now.
	std::string TradingDay();
	static std::string TimeNow();

	TInstrument *FindInstrument(const std::string &instrumentID);
	CFTDQorvRspInvestorAccountField &Account(const std::string &brokerID, const std::string &investorID);
	CFTDQorvRspInvestorPositionField *FindPosition(const CFTDQorvOrderField &order, char positionDirection,
		bool create);
	void UpdateAccount(const std::string &brokerID, const std::string &investorID);
	bool Crosses(const CFTDQorvOrderField &order, const TInstrument &instrument) const;
	void Fill(CFTDQorvOrderField &order, const TInstrument &instrument);

	// Dialog requests.
	void OrderInsert(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void OrderAction(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QuoteInsert(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QuoteAction(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void ForQuote(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void MarginCombAction(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void UserDeposit(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void TransferMoney(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void SubscribeTopic(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void ExecOrderInsert(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void ExecOrderAction(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	// Queries.
	void QryOrder(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryTrade(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryUserInvestor(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryTradingCode(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryInvestorAccount(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryInstrument(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryExchange(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryInvestorPosition(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryComplianceParam(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryTopic(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryUser(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryInvestorFee(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryInvestorMargin(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryInstrumentGroup(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryClientMarginCombType(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QrySystemTime(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);
	void QryQuote(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const TRoute &route);

	CTestFront *m_pFront;
	TFillMode m_FillMode;
	int m_nRecordsPerPackage;
	std::vector<TInstrument> m_Instruments;
	std::vector<CFTDQorvOrderField> m_Orders;
	std::vector<CFTDQorvTradeField> m_Trades;
	std::vector<CFTDQorvRtnQuoteField> m_Quotes;
	std::vector<CFTDQorvExecOrderField> m_ExecOrders;
	std::vector<CFTDQorvRspInvestorPositionField> m_Positions;
	std::vector<CFTDQorvRspInvestorAccountField> m_Accounts;
	int m_nNextOrderSysID;
	int m_nNextTradeID;
	int m_nNextQuoteSysID;
	int m_nNextForQuoteID;
	int m_nNextSerialNo;
};

// Copies every member of one record into the member of the same name, type and size of
// another (the other members stay as they were).
void CopyMembersByName(const zelvo_zrk::CFieldDescribe *fromDescribe, const void *from,
	const zelvo_zrk::CFieldDescribe *toDescribe, void *to);

} // namespace qorv_testfront

#endif

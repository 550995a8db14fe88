/*
 * Simulates an exchange trading desk for a test front. It lists a fixed set of instruments, keeps
 * orders, trades, quotes, exercise orders, positions and accounts in memory, and answers each
 * request type the front receives. Install uses Set to register one handler per request TID,
 * together with a TRoute naming the response TID and record descriptions. Each handler reads the
 * request record, checks it, replies on the dialog series with ReplyRecords or ReplyError, and
 * then publishes the resulting records on the private or for-quote topic. Fills pass through
 * FindPosition, Account and UpdateAccount, which keep positions, margin and balances consistent
 * per investor, while setters and snapshot getters reach desk state only through the front's Run.
 */
#include "testfront/TradingAnswers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ftdfield/FtdData.h"
#include "testfront/FrontHelpers.h"
#include "testfront/TestFront.h"

using namespace zelvo_zrk;

namespace qorv_testfront {

namespace {

// Topics the desk publishes on.
const uint16_t PRIVATE_TOPIC = 2;
// Only ForQuote publishes on this topic; every other record the desk publishes (orders, trades,
// quotes, exercise orders, margin combination actions, deposits and transfers) goes on
// PRIVATE_TOPIC.
const uint16_t FORQUOTE_TOPIC = 6;

// A filter member matches when it is empty or holds the value's text.
template <size_t N, size_t M>
bool Matches(const char (&filter)[N], const char (&value)[M])
{
	// For example, an empty filter matches every value, filter "qv2703" matches "qv2703", and
	// filter "qv2703" does not match "qv2705".
	std::string wanted = Str(filter);
	return wanted.empty() || wanted == Str(value);
}

// Fills the record from the request's field of T's description and returns false when
// GetSingleField reports nothing read (0 or less). The handlers ignore the result and go on with
// the record as it was constructed.
template <class T>
bool Read(CFTDCPackage *request, T *record)
{
	return request->GetSingleField(GetFtdDescribe<T>(), record) > 0;
}

// Starts from a default-constructed TTo and copies only the members whose names, types and sizes
// agree with TFrom's description; the other members keep their constructed values.
template <class TTo, class TFrom>
TTo Convert(const TFrom &from)
{
	TTo to;
	CopyMembersByName(GetFtdDescribe<TFrom>(), &from, GetFtdDescribe<TTo>(), &to);
	return to;
}

// The pointers alias the vector's elements, so the vector must outlive the reply and must not grow
// or shrink before it is sent. Callers keep it as a local and pass the result straight to
// ReplyRecords.
template <class T>
std::vector<const void *> Pointers(const std::vector<T> &records)
{
	std::vector<const void *> pointers;
	for (const T &record : records)
		pointers.push_back(&record);
	return pointers;
}

// A single default-constructed RspInfo, built on first use as a function static, that ReplyRecords
// attaches to every accepted answer.
const CFTDQorvRspInfoField &Accepted()
{
	static const CFTDQorvRspInfoField accepted;
	return accepted;
}

// Aligned room for a record known only by its description.
struct TRecordBuffer
{
	// Sizes the buffer as GetStructSize / sizeof(double) + 1 zeroed doubles, so it is
	// double-aligned and always at least as large as the record. A 20-byte record gets 2 + 1 = 3
	// doubles (24 bytes), and a 16-byte record also gets 3, leaving 8 spare bytes.
	explicit TRecordBuffer(const CFieldDescribe *describe)
		: Storage(static_cast<size_t>(describe->GetStructSize()) / sizeof(double) + 1, 0.0)
	{
	}
	void *Data() { return Storage.data(); }
	std::vector<double> Storage;
};

} // namespace

// Fills a target record from a source record of another description by member name. Target members
// with no same-named source member keep their prior contents, which is why callers start from
// zeroed or default-constructed targets.
void CopyMembersByName(const CFieldDescribe *fromDescribe, const void *from, const CFieldDescribe *toDescribe,
	void *to)
{
	for (int i = 0; i < toDescribe->GetMemberCount(); i++) {
		const TMemberDesc *target = toDescribe->GetMemberDesc(i);
		if (target == nullptr)
			continue;
		for (int j = 0; j < fromDescribe->GetMemberCount(); j++) {
			const TMemberDesc *source = fromDescribe->GetMemberDesc(j);
			if (source == nullptr || strcmp(source->szName, target->szName) != 0)
				continue;
			// A name match whose type or size differs copies nothing, and the break still ends the
			// search, so only the first source member of that name is considered.
			if (source->nType == target->nType && source->nSize == target->nSize)
				memcpy(static_cast<char *>(to) + target->nStructOffset,
					static_cast<const char *>(from) + source->nStructOffset, static_cast<size_t>(source->nSize));
			break;
		}
	}
}


// All id and serial counters start at 1, orders fill at once by default, and each reply package
// carries one record until SetRecordsPerPackage changes that. The constructor only fills
// m_Instruments and never uses the front, which lets Describe build a desk with a null front.
CTradingDesk::CTradingDesk(CTestFront *front)
	: m_pFront(front), m_FillMode(FILL_AT_ONCE), m_nRecordsPerPackage(1), m_nNextOrderSysID(1), m_nNextTradeID(1),
	  m_nNextQuoteSysID(1), m_nNextForQuoteID(1), m_nNextSerialNo(1)
{
	struct TListed
	{
		const char *product;
		const char *productName;
		const char *instrument;
		const char *name;
		int multiple;
		double tick;
		double preSettlement;
		int deliveryYear;
		int deliveryMonth;
	};
	// Each row becomes one TInstrument. The day's limits are ±10% of the pre-settlement price and
	// the book sits one tick either side of it: qv2703 gets limits 3600 and 4400 and a bid/ask of
	// 3999/4001, and zn2704 gets 19800 and 24200 and 21995/22005.
	const TListed listed[] = {
		{"qv", "qorvium", "qv2703", "qorvium 2703", 10, 1.0, 4000.0, 2027, 3},
		{"qv", "qorvium", "qv2705", "qorvium 2705", 10, 1.0, 4050.0, 2027, 5},
		{"zn", "zinc", "zn2704", "zinc 2704", 5, 5.0, 22000.0, 2027, 4},
	};
	for (const TListed &entry : listed) {
		TInstrument instrument;
		CFTDQorvRspInstrumentField &record = instrument.Record;
		Text(record.ExchangeID, EXCHANGE_ID);
		Text(record.ProductID, entry.product);
		Text(record.ProductName, entry.productName);
		Text(record.InstrumentID, entry.instrument);
		Text(record.InstrumentName, entry.name);
		record.DeliveryYear = entry.deliveryYear;
		record.DeliveryMonth = entry.deliveryMonth;
		record.MaxLimitOrderVolume = 1000;
		record.MinLimitOrderVolume = 1;
		record.MaxMarketOrderVolume = 500;
		record.MinMarketOrderVolume = 1;
		record.VolumeMultiple = entry.multiple;
		record.PriceTick = entry.tick;
		record.Currency = '1';
		record.LongPosLimit = 10000;
		record.ShortPosLimit = 10000;
		record.PreSettlementPrice = entry.preSettlement;
		// OrderInsert refuses any limit price above UpperLimitPrice or below LowerLimitPrice, so
		// for qv2703 both 4500 and 3500 are refused.
		record.UpperLimitPrice = entry.preSettlement * 1.1;
		record.LowerLimitPrice = entry.preSettlement * 0.9;
		record.BasisPrice = entry.preSettlement;
		record.InstrumentStatus = '2';
		record.IsTrading = 1;
		Text(record.CreateDate, "20260101");
		Text(record.OpenDate, "20260102");
		Text(record.CurrencyID, "CNY");
		// Bid and Ask are the prices Crosses tests and Fill trades at for any-price orders and in
		// crossing mode; SetBook can move them.
		instrument.Bid = entry.preSettlement - entry.tick;
		instrument.Ask = entry.preSettlement + entry.tick;
		m_Instruments.push_back(instrument);
	}
}

namespace {

// The fill modes by name, as the testfront program takes them and Describe prints them.
struct TFillModeName
{
	TFillMode Mode;
	const char *Name;
	const char *Meaning;
};
// FillModeFromName, FillModeNames and Describe all walk this table, so a new mode added here is
// accepted, listed and described without further changes.
const TFillModeName FILL_MODE_NAMES[] = {
	{FILL_AT_ONCE, "at-once", "every order when it arrives: a limit order at its price, an any-price\n"
							  "order at the opposite best (the default)"},
	{FILL_WHEN_CROSSING, "crossing", "a buy at or above the ask, a sell at or below the bid, an any-price\n"
									 "order at once; at the opposite best"},
	{FILL_NEVER, "never", "orders rest until canceled"},
};

// The codes the desk reads and reports, member by member, as Describe prints them; a
// code 0 stands for a member the desk does not read.
struct TDeskCode
{
	const char *Member;
	char Code;
	const char *Meaning;
};
// Describe prints a member's name only on the first of a run of consecutive rows, so the rows for
// one member must stay next to each other.
const TDeskCode DESK_CODES[] = {
	{"Direction", FRONT_DIRECTION_BUY, "buy"},
	{"Direction", FRONT_DIRECTION_SELL, "sell"},
	{"OffsetFlag", FRONT_OFFSET_OPEN, "open"},
	{"OffsetFlag", FRONT_OFFSET_CLOSE, "close (every code but open closes)"},
	{"OrderPriceType", FRONT_PRICE_ANY, "any price"},
	{"OrderPriceType", FRONT_PRICE_LIMIT, "limit (every code but any price is a limit)"},
	{"HedgeFlag", FRONT_HEDGE_SPECULATION, "speculation (also when empty; other codes kept as given)"},
	{"TimeCondition", 0, "not read: kept as given; orders rest until filled or canceled"},
	{"VolumeCondition", 0, "not read: kept as given; an order fills in full"},
	{"ActionFlag", FRONT_ACTION_DELETE, "delete (cancel); other actions are acknowledged, nothing changes"},
	{"OrderStatus", FRONT_ORDER_NO_TRADE_QUEUEING, "no trade, queueing (reported)"},
	{"OrderStatus", FRONT_ORDER_ALL_TRADED, "all traded (reported)"},
	{"OrderStatus", FRONT_ORDER_CANCELED, "canceled (reported)"},
	{"AmountDirection", FRONT_AMOUNT_IN, "in (deposits, transfers)"},
	{"AmountDirection", FRONT_AMOUNT_OUT, "out"},
};

// The desk's refusals: the ErrorID and ErrorMsg of the answer's RspInfo, and the
// requests refused so, as Describe lists them. The answers use these texts.
const char *const REFUSED_INSTRUMENT = "instrument not found";
const char *const REFUSED_EXERCISE = "instrument not found or bad volume";
const char *const REFUSED_VOLUME = "bad volume";
const char *const REFUSED_PRICE = "price out of the day's limits";
const char *const REFUSED_ORDER_ACTION = "order not found";
const char *const REFUSED_QUOTE_ACTION = "quote not found or finished";
const char *const REFUSED_EXERCISE_ACTION = "exercise order not found or finished";
const char *const REFUSED_FINISHED = "order already finished";
const char *const REFUSED_POSITION = "not enough position to close";
const char *const REFUSED_AMOUNT = "amount not available";

// Code is the ErrorID, Message the ErrorMsg the handlers send, and Requests the text Describe
// prints for which requests get that refusal.
struct TDeskRefusal
{
	int Code;
	const char *Message;
	const char *Requests;
};
// FRONT_ERROR_INSTRUMENT_NOT_FOUND and FRONT_ERROR_ORDER_NOT_FOUND each appear in more than one
// row, so a client can tell those refusals apart only by ErrorMsg.
const TDeskRefusal DESK_REFUSALS[] = {
	{FRONT_ERROR_INSTRUMENT_NOT_FOUND, REFUSED_INSTRUMENT, "an order or quote for an unlisted instrument"},
	{FRONT_ERROR_INSTRUMENT_NOT_FOUND, REFUSED_EXERCISE, "an exercise order: unlisted, or volume below 1"},
	{FRONT_ERROR_BAD_VOLUME, REFUSED_VOLUME, "an order for a volume below 1"},
	{FRONT_ERROR_BAD_PRICE, REFUSED_PRICE, "a limit order priced outside the limits above"},
	{FRONT_ERROR_ORDER_NOT_FOUND, REFUSED_ORDER_ACTION, "an order action for an order not held"},
	{FRONT_ERROR_ORDER_NOT_FOUND, REFUSED_QUOTE_ACTION, "a quote action for a quote not held or canceled"},
	{FRONT_ERROR_ORDER_NOT_FOUND, REFUSED_EXERCISE_ACTION, "an exercise order action likewise"},
	{FRONT_ERROR_ORDER_FINISHED, REFUSED_FINISHED, "an order action for an order traded or canceled"},
	{FRONT_ERROR_NOT_ENOUGH_POSITION, REFUSED_POSITION, "an order closing more than the opposite position"},
	{FRONT_ERROR_NOT_ENOUGH_MONEY, REFUSED_AMOUNT, "a deposit or transfer of no positive amount, or\n"
												  "out of more than is available"},
};

// A text whose later lines are indented by the given number of blanks.
void PrintIndented(FILE *out, const char *text, int indent)
{
	// Each newline in the text is followed by indent blanks, and a newline ends the whole text.
	// With indent 4, "a\nb" prints as "a", a newline, four blanks, then "b" and a newline.
	for (const char *c = text; *c != '\0'; c++) {
		fputc(*c, out);
		if (*c == '\n')
			fprintf(out, "%*s", indent, "");
	}
	fputc('\n', out);
}

} // namespace

// Leaves *mode untouched and returns false for a name not in FILL_MODE_NAMES; the match is exact
// and case-sensitive.
bool FillModeFromName(const std::string &name, TFillMode *mode)
{
	for (const TFillModeName &entry : FILL_MODE_NAMES) {
		if (name == entry.Name) {
			*mode = entry.Mode;
			return true;
		}
	}
	return false;
}

// Joins the names in table order with ", ", giving "at-once, crossing, never".
std::string FillModeNames()
{
	std::string names;
	for (const TFillModeName &entry : FILL_MODE_NAMES)
		names += (names.empty() ? "" : ", ") + std::string(entry.Name);
	return names;
}

void CTradingDesk::Describe(FILE *out)
{
	// The instruments and book of a new desk: those every front starts with.
	CTradingDesk desk(nullptr);
	fprintf(out,
		"Trading desk (exchange %s). Orders, quotes and exercise orders name one of these\n"
		"instruments (other --md or subscribed instruments move on the market-data topic but\n"
		"are not traded); a limit price outside the day's limits is refused:\n",
		EXCHANGE_ID);
	// The header widths match the row format below, so columns line up when one of them changes
	// together with the other.
	fprintf(out, "  %-11s %-8s %8s %5s %10s %11s %11s %8s %8s\n", "instrument", "product", "multiple", "tick",
		"pre-settle", "lower limit", "upper limit", "bid", "ask");
	for (const TInstrument &instrument : desk.m_Instruments) {
		const CFTDQorvRspInstrumentField &record = instrument.Record;
		fprintf(out, "  %-11s %-8s %8d %5.1f %10.1f %11.1f %11.1f %8.1f %8.1f\n", Str(record.InstrumentID).c_str(),
			Str(record.ProductID).c_str(), record.VolumeMultiple, record.PriceTick, record.PreSettlementPrice,
			record.LowerLimitPrice, record.UpperLimitPrice, instrument.Bid, instrument.Ask);
	}
	fprintf(out,
		"One market: once the market-data feed carries one of these (--md names it or a client\n"
		"subscribes it), the feed quotes it at the desk's prices, from the pre-settlement price\n"
		"within the limits, and the bid and ask that orders fill against follow the feed's best\n"
		"prices (they start as shown).\n");
	fprintf(out,
		"Every investor (BrokerID, InvestorID) starts the day with %.2f; margin is %g%% of a\n"
		"position's value, the fee %.2f a lot. Closing needs as many lots of the opposite\n"
		"position. Orders, trades, quotes, exercise orders, deposits and transfers are published\n"
		"on the private topic (%d), requests for quote on topic %d. Orders fill in full, when\n"
		"--fill says:\n",
		FRONT_PRE_BALANCE, FRONT_MARGIN_RATE * 100, FRONT_FEE_PER_LOT, PRIVATE_TOPIC, FORQUOTE_TOPIC);
	// The indent of 13 equals the two leading blanks plus the 10-wide name plus one blank, so
	// continued lines of a meaning start under its first line.
	for (const TFillModeName &entry : FILL_MODE_NAMES) {
		fprintf(out, "  %-10s ", entry.Name);
		PrintIndented(out, entry.Meaning, 13);
	}
	fprintf(out, "\nOne-character codes the desk reads and reports:\n");
	// Tracks the member of the previous row so that repeated member names print as blanks; code 0
	// rows print blanks in the code column.
	const char *member = "";
	for (const TDeskCode &code : DESK_CODES) {
		bool first = strcmp(member, code.Member) != 0;
		member = code.Member;
		if (code.Code == 0)
			fprintf(out, "  %-16s    %s\n", first ? code.Member : "", code.Meaning);
		else
			fprintf(out, "  %-16s %c  %s\n", first ? code.Member : "", code.Code, code.Meaning);
	}
	fprintf(out, "\nRefusals: the answer echoes the request's record with an RspInfo of this ErrorID and\n"
				 "ErrorMsg, and nothing changes:\n");
	// The indent of 44 is 2 + 2 + 2 + 36 + 2, the width printed before the request text by the
	// format above.
	for (const TDeskRefusal &refusal : DESK_REFUSALS) {
		fprintf(out, "  %2d  %-36s  ", refusal.Code, refusal.Message);
		PrintIndented(out, refusal.Requests, 44);
	}
}

// Registers one answer with the front for requestTid. The lambda copies route and answer, and
// captures this and the front as pointers, so the desk must outlive the front's use of the answer.
void CTradingDesk::Set(uint32_t requestTid, const TRoute &route, TAnswer answer)
{
	CTestFront *front = m_pFront;
	m_pFront->SetAnswer(requestTid, [this, front, route, answer](CFrontSession *session, CFTDCPackage *request) {
		CFTDQorvRspInfoField error;
		// A scripted error for this TID replaces the normal handling, and the desk's state is left
		// untouched.
		if (front->TakeScriptedError(request->GetTID(), &error)) {
			std::vector<const void *> records;
			TRecordBuffer in(route.Request != nullptr ? route.Request : &g_CFTDQorvRspInfoFieldDescribe);
			TRecordBuffer out(route.Response != nullptr ? route.Response : &g_CFTDQorvRspInfoFieldDescribe);
			// For dialog routes with both descriptions, the error reply echoes the request's
			// record copied by member name into the response record. Queries, or a request whose
			// field cannot be read, get the error with no record.
			if (!route.Query && route.Request != nullptr && route.Response != nullptr &&
				request->GetSingleField(route.Request, in.Data()) > 0) {
				CopyMembersByName(route.Request, in.Data(), route.Response, out.Data());
				records.push_back(out.Data());
			}
			session->Reply(request, route.ResponseTid,
				route.Response != nullptr ? route.Response : &g_CFTDQorvRspInfoFieldDescribe, records, &error);
			return;
		}
		(this->*answer)(session, request, route);
	});
}

// Every route is built with the helper below. Dialog routes name the request description so that
// Echo and the scripted-error path can copy the request into the answer, while queries pass
// nullptr there.
void CTradingDesk::Install()
{
	// Only builds the TRoute aggregate in member order: response TID, request description,
	// response description, query flag.
	auto route = [](uint32_t responseTid, const CFieldDescribe *request, const CFieldDescribe *response,
					 bool query) { return TRoute{responseTid, request, response, query}; };
	// Dialog requests.
	Set(TID_ReqUserPasswordUpdate,
		route(TID_RspUserPasswordUpdate, &g_CFTDQorvUserPasswordUpdateFieldDescribe,
			&g_CFTDQorvUserPasswordUpdateFieldDescribe, false),
		&CTradingDesk::Echo);
	Set(TID_ReqForceUserExit,
		route(TID_RspForceUserExit, &g_CFTDQorvForceUserExitFieldDescribe, &g_CFTDQorvForceUserExitFieldDescribe,
			false),
		&CTradingDesk::Echo);
	Set(TID_ReqForceUserLogout,
		route(TID_RspForceUserLogout, &g_CFTDQorvForceUserExitFieldDescribe, &g_CFTDQorvForceUserExitFieldDescribe,
			false),
		&CTradingDesk::Echo);
	// Order, quote, for-quote, margin combination, deposit, transfer, topic and exercise requests
	// each go to a handler that checks, replies and may publish.
	Set(TID_ReqOrderInsert,
		route(TID_RspOrderInsert, &g_CFTDQorvInputOrderFieldDescribe, &g_CFTDQorvInputOrderFieldDescribe, false),
		&CTradingDesk::OrderInsert);
	Set(TID_ReqOrderAction,
		route(TID_RspOrderAction, &g_CFTDQorvOrderActionFieldDescribe, &g_CFTDQorvOrderActionFieldDescribe, false),
		&CTradingDesk::OrderAction);
	Set(TID_ReqQuoteInsert,
		route(TID_RspQuoteInsert, &g_CFTDQorvInputQuoteFieldDescribe, &g_CFTDQorvInputQuoteFieldDescribe, false),
		&CTradingDesk::QuoteInsert);
	Set(TID_ReqQuoteAction,
		route(TID_RspQuoteAction, &g_CFTDQorvQuoteActionFieldDescribe, &g_CFTDQorvQuoteActionFieldDescribe, false),
		&CTradingDesk::QuoteAction);
	Set(TID_ReqForQuote,
		route(TID_RspForQuote, &g_CFTDQorvReqForQuoteFieldDescribe, &g_CFTDQorvReqForQuoteFieldDescribe, false),
		&CTradingDesk::ForQuote);
	Set(TID_ReqMarginCombAction,
		route(TID_RspMarginCombAction, &g_CFTDQorvInputMarginCombActionFieldDescribe,
			&g_CFTDQorvInputMarginCombActionFieldDescribe, false),
		&CTradingDesk::MarginCombAction);
	Set(TID_ReqUserDeposit,
		route(TID_RspUserDeposit, &g_CFTDAPIQorvUserDepositFieldDescribe, &g_CFTDAPIQorvUserDepositFieldDescribe,
			false),
		&CTradingDesk::UserDeposit);
	Set(TID_ReqTransferMoney,
		route(TID_RspTransferMoney, &g_CFTDAPIQorvTransferMoneyFieldDescribe,
			&g_CFTDAPIQorvTransferMoneyFieldDescribe, false),
		&CTradingDesk::TransferMoney);
	Set(TID_ReqSubscribeTopic,
		route(TID_RspSubscribeTopic, &g_CFTDQorvDisseminationFieldDescribe, &g_CFTDQorvDisseminationFieldDescribe,
			false),
		&CTradingDesk::SubscribeTopic);
	Set(TID_ReqExecOrderInsert,
		route(TID_RspExecOrderInsert, &g_CFTDQorvInputExecOrderFieldDescribe,
			&g_CFTDQorvInputExecOrderFieldDescribe, false),
		&CTradingDesk::ExecOrderInsert);
	Set(TID_ReqExecOrderAction,
		route(TID_RspExecOrderAction, &g_CFTDQorvInputExecOrderActionFieldDescribe,
			&g_CFTDQorvInputExecOrderActionFieldDescribe, false),
		&CTradingDesk::ExecOrderAction);
	// Requests without an answer: only recorded.
	m_pFront->SetAnswer(TID_ReqDumpMemDb, [](CFrontSession *, CFTDCPackage *) {});
	m_pFront->SetAnswer(TID_ReqDSSubmitLocalSystemInfo, [](CFrontSession *, CFTDCPackage *) {});
	// Queries.
	Set(TID_ReqQryOrder, route(TID_RspQryOrder, nullptr, &g_CFTDQorvOrderFieldDescribe, true),
		&CTradingDesk::QryOrder);
	Set(TID_ReqQryTrade, route(TID_RspQryTrade, nullptr, &g_CFTDQorvTradeFieldDescribe, true),
		&CTradingDesk::QryTrade);
	Set(TID_ReqQryUserInvestor, route(TID_RspQryUserInvestor, nullptr, &g_CFTDQorvRspUserInvestorFieldDescribe, true),
		&CTradingDesk::QryUserInvestor);
	Set(TID_ReqQryTradingCode, route(TID_RspQryTradingCode, nullptr, &g_CFTDQorvRspTradingCodeFieldDescribe, true),
		&CTradingDesk::QryTradingCode);
	Set(TID_ReqQryInvestorAccount,
		route(TID_RspQryInvestorAccount, nullptr, &g_CFTDQorvRspInvestorAccountFieldDescribe, true),
		&CTradingDesk::QryInvestorAccount);
	Set(TID_ReqQryInstrument, route(TID_RspQryInstrument, nullptr, &g_CFTDQorvRspInstrumentFieldDescribe, true),
		&CTradingDesk::QryInstrument);
	Set(TID_ReqQryExchange, route(TID_RspQryExchange, nullptr, &g_CFTDQorvRspExchangeFieldDescribe, true),
		&CTradingDesk::QryExchange);
	Set(TID_ReqQryInvestorPosition,
		route(TID_RspQryInvestorPosition, nullptr, &g_CFTDQorvRspInvestorPositionFieldDescribe, true),
		&CTradingDesk::QryInvestorPosition);
	Set(TID_ReqQryComplianceParam,
		route(TID_RspQryComplianceParam, nullptr, &g_CFTDQorvRspComplianceParamFieldDescribe, true),
		&CTradingDesk::QryComplianceParam);
	Set(TID_ReqQryTopic, route(TID_RspQryTopic, nullptr, &g_CFTDQorvDisseminationFieldDescribe, true),
		&CTradingDesk::QryTopic);
	Set(TID_ReqQryUser, route(TID_RspQryUser, nullptr, &g_CFTDQorvUserFieldDescribe, true), &CTradingDesk::QryUser);
	Set(TID_ReqQryInvestorFee, route(TID_RspQryInvestorFee, nullptr, &g_CFTDQorvInvestorFeeFieldDescribe, true),
		&CTradingDesk::QryInvestorFee);
	Set(TID_ReqQryInvestorMargin,
		route(TID_RspQryInvestorMargin, nullptr, &g_CFTDQorvInvestorMarginFieldDescribe, true),
		&CTradingDesk::QryInvestorMargin);
	// The desk holds no combinations and no margin preferences: these queries match
	// nothing.
	Set(TID_ReqQryInvestorCombPosition,
		route(TID_RspQryInvestorCombPosition, nullptr, &g_CFTDQorvRspInvestorCombPositionFieldDescribe, true),
		&CTradingDesk::Echo);
	Set(TID_ReqQryInvestorLegPosition,
		route(TID_RspQryInvestorLegPosition, nullptr, &g_CFTDQorvRspInvestorLegPositionFieldDescribe, true),
		&CTradingDesk::Echo);
	Set(TID_ReqQryMarginPrefParam,
		route(TID_RspQryMarginPrefParam, nullptr, &g_CFTDQorvRspQryMarginPrefParamFieldDescribe, true),
		&CTradingDesk::Echo);
	Set(TID_ReqQryInstrumentGroup,
		route(TID_RspQryInstrumentGroup, nullptr, &g_CFTDQorvRspInstrumentGroupFieldDescribe, true),
		&CTradingDesk::QryInstrumentGroup);
	Set(TID_ReqQryClientMarginCombType,
		route(TID_RspQryClientMarginCombType, nullptr, &g_CFTDQorvRspClientMarginCombTypeFieldDescribe, true),
		&CTradingDesk::QryClientMarginCombType);
	Set(TID_ReqQrySystemTime, route(TID_RspQrySystemTime, nullptr, &g_CFTDQorvRspQrySystemTimeFieldDescribe, true),
		&CTradingDesk::QrySystemTime);
	Set(TID_ReqQryQuote, route(TID_RspQryQuote, nullptr, &g_CFTDQorvRtnQuoteFieldDescribe, true),
		&CTradingDesk::QryQuote);
}

// ---------------------------------------------------------------------------------------
// Settings and snapshots

void CTradingDesk::SetFillMode(TFillMode mode)
{
	// Takes effect for orders inserted afterwards; orders already resting are not refilled by this
	// change.
	m_pFront->Run([&] { m_FillMode = mode; });
}

void CTradingDesk::SetRecordsPerPackage(int records)
{
	// Values below 1 are raised to 1, so 0 and -3 both give one record per package.
	m_pFront->Run([&] { m_nRecordsPerPackage = records < 1 ? 1 : records; });
}

void CTradingDesk::SetBook(const char *instrumentID, double bid, double ask)
{
	// A null or unlisted id matches no instrument and is ignored without any report.
	m_pFront->Run([&] {
		if (TInstrument *instrument = FindInstrument(instrumentID != nullptr ? instrumentID : "")) {
			instrument->Bid = bid;
			instrument->Ask = ask;
		}
	});
}

// Each getter returns a copy made inside Run; the lambdas capture the locals by reference, so they
// depend on Run having finished the lambda before it returns.
std::vector<CFTDQorvOrderField> CTradingDesk::GetOrders()
{
	std::vector<CFTDQorvOrderField> orders;
	m_pFront->Run([&] { orders = m_Orders; });
	return orders;
}

std::vector<CFTDQorvTradeField> CTradingDesk::GetTrades()
{
	std::vector<CFTDQorvTradeField> trades;
	m_pFront->Run([&] { trades = m_Trades; });
	return trades;
}

std::vector<CFTDQorvRspInvestorPositionField> CTradingDesk::GetPositions()
{
	std::vector<CFTDQorvRspInvestorPositionField> positions;
	m_pFront->Run([&] { positions = m_Positions; });
	return positions;
}

CFTDQorvRspInvestorAccountField CTradingDesk::GetAccount(const char *brokerID, const char *investorID)
{
	CFTDQorvRspInvestorAccountField account;
	// Goes through Account, so asking for an investor the desk has not seen creates that
	// investor's account with the starting balance; null ids are read as empty strings.
	m_pFront->Run([&] { account = Account(brokerID != nullptr ? brokerID : "", investorID != nullptr ? investorID : ""); });
	return account;
}

// ---------------------------------------------------------------------------------------
// Helpers (front thread)

void CTradingDesk::ReplyRecords(CFrontSession *session, CFTDCPackage *request, uint32_t tid,
	const CFieldDescribe *describe, const std::vector<const void *> &records)
{
	// Passes m_nRecordsPerPackage so that a long query answer is split into packages of that many
	// records, with the shared Accepted RspInfo.
	session->Reply(request, tid, describe, records, &Accepted(), m_nRecordsPerPackage);
}

void CTradingDesk::ReplyError(CFrontSession *session, CFTDCPackage *request, uint32_t tid,
	const CFieldDescribe *describe, const void *record, int errorID, const char *errorMsg)
{
	// A refusal always carries exactly the one record given (the request's own record, echoed) and
	// the error in RspInfo, and does not pass m_nRecordsPerPackage.
	CFTDQorvRspInfoField error;
	error.ErrorID = errorID;
	Text(error.ErrorMsg, errorMsg);
	session->Reply(request, tid, describe, {record}, &error);
}

std::string CTradingDesk::TradingDay()
{
	// Trades, orders, for-quote requests and transfer notices all take the trading day from the
	// front, so they agree with one another.
	return m_pFront->GetTradingDay();
}

std::string CTradingDesk::TimeNow()
{
	// Local wall-clock time as hours, minutes and seconds, for example "09:30:05".
	return LocalTimeText("%H:%M:%S");
}

// Returns nullptr for an unlisted instrument; otherwise a pointer into m_Instruments, valid while
// that vector is unchanged.
const CFTDQorvRspInstrumentField *CTradingDesk::GetListing(const std::string &instrumentID)
{
	const TInstrument *instrument = FindInstrument(instrumentID);
	return instrument != nullptr ? &instrument->Record : nullptr;
}

// Linear search with an exact text match on InstrumentID; the first match wins.
CTradingDesk::TInstrument *CTradingDesk::FindInstrument(const std::string &instrumentID)
{
	for (TInstrument &instrument : m_Instruments) {
		if (Str(instrument.Record.InstrumentID) == instrumentID)
			return &instrument;
	}
	return nullptr;
}

// Finds the account by BrokerID and InvestorID, or creates it on first use, so every caller gets
// an account. The returned reference points into m_Accounts and stays valid only until another
// account is added.
CFTDQorvRspInvestorAccountField &CTradingDesk::Account(const std::string &brokerID, const std::string &investorID)
{
	for (CFTDQorvRspInvestorAccountField &account : m_Accounts) {
		if (Str(account.BrokerID) == brokerID && Str(account.InvestorID) == investorID)
			return account;
	}
	CFTDQorvRspInvestorAccountField account;
	Text(account.BrokerID, brokerID);
	Text(account.InvestorID, investorID);
	// AccountID copies the investor id, and the three balances start at FRONT_PRE_BALANCE,
	// matching what Describe prints.
	Text(account.AccountID, investorID);
	account.PreBalance = FRONT_PRE_BALANCE;
	account.Available = FRONT_PRE_BALANCE;
	account.DynamicRights = FRONT_PRE_BALANCE;
	m_Accounts.push_back(account);
	return m_Accounts.back();
}

// Recomputes the investor's derived account values from the stored totals and the margin of its
// positions. It must run after any change to positions, Deposit, Withdraw, Fee or CloseProfit, or
// Available and Risk lag behind.
void CTradingDesk::UpdateAccount(const std::string &brokerID, const std::string &investorID)
{
	CFTDQorvRspInvestorAccountField &account = Account(brokerID, investorID);
	double margin = 0;
	double longMargin = 0;
	double shortMargin = 0;
	// Margin is summed afresh from every position of this investor rather than adjusted, so
	// positions are the only source of truth for it.
	for (const CFTDQorvRspInvestorPositionField &position : m_Positions) {
		if (Str(position.BrokerID) != brokerID || Str(position.InvestorID) != investorID)
			continue;
		margin += position.UsedMargin;
		(position.Direction == FRONT_DIRECTION_BUY ? longMargin : shortMargin) += position.UsedMargin;
	}
	account.Margin = margin;
	account.LongMargin = longMargin;
	account.ShortMargin = shortMargin;
	account.TodayInOut = account.Deposit - account.Withdraw;
	// For example, PreBalance 100000, Deposit 5000, Withdraw 0, CloseProfit 200, Fee 10 and
	// PositionProfit 0 give DynamicRights 105190; with Margin 8000 and nothing frozen, Available
	// is 97190.
	account.DynamicRights = account.PreBalance + account.Deposit - account.Withdraw + account.CloseProfit -
							account.Fee + account.PositionProfit;
	account.Available = account.DynamicRights - account.Margin - account.FrozenMargin - account.FrozenFee;
	// Risk is Margin over DynamicRights, 8000 / 105190 in the example above, and 0 when
	// DynamicRights is zero or negative so the division never runs on zero.
	account.Risk = account.DynamicRights > 0 ? account.Margin / account.DynamicRights : 0;
}

// A position is keyed by broker, investor, instrument, position direction and hedge flag, with an
// empty hedge flag counted as speculation. With create false a missing position returns nullptr;
// with create true it is added empty.
CFTDQorvRspInvestorPositionField *CTradingDesk::FindPosition(const CFTDQorvOrderField &order, char positionDirection,
	bool create)
{
	char hedge = order.HedgeFlag != 0 ? order.HedgeFlag : FRONT_HEDGE_SPECULATION;
	for (CFTDQorvRspInvestorPositionField &position : m_Positions) {
		if (Str(position.BrokerID) == Str(order.BrokerID) && Str(position.InvestorID) == Str(order.InvestorID) &&
			Str(position.InstrumentID) == Str(order.InstrumentID) && position.Direction == positionDirection &&
			position.HedgeFlag == hedge)
			return &position;
	}
	if (!create)
		return nullptr;
	CFTDQorvRspInvestorPositionField position;
	Text(position.BrokerID, order.BrokerID);
	Text(position.InvestorID, order.InvestorID);
	Text(position.ExchangeID, EXCHANGE_ID);
	// ClientID falls back to the investor id when the order carries none.
	Text(position.ClientID, Str(order.ClientID).empty() ? Str(order.InvestorID) : Str(order.ClientID));
	Text(position.InstrumentID, order.InstrumentID);
	position.Direction = positionDirection;
	position.HedgeFlag = hedge;
	Text(position.Currency, "CNY");
	// The returned pointer points into m_Positions and stays valid only until another position is
	// added.
	m_Positions.push_back(position);
	return &m_Positions.back();
}

// Any-price orders always cross. With the qv2703 book at 3999/4001, a buy limit of 4001 crosses
// and one of 4000 does not, while a sell limit of 3999 crosses and one of 4000 does not.
bool CTradingDesk::Crosses(const CFTDQorvOrderField &order, const TInstrument &instrument) const
{
	if (order.OrderPriceType == FRONT_PRICE_ANY)
		return true;
	return order.Direction == FRONT_DIRECTION_BUY ? order.LimitPrice >= instrument.Ask
												  : order.LimitPrice <= instrument.Bid;
}

// Trades the whole remaining volume in one trade. It updates the position, account and order,
// records the trade, then publishes the trade followed by the order. The order passed in must be
// the stored one, so the desk keeps its final state.
void CTradingDesk::Fill(CFTDQorvOrderField &order, const TInstrument &instrument)
{
	// Any-price orders take the opposite best. Limit orders take their own price in at-once mode
	// and the opposite best otherwise: a qv2703 buy limit of 4050 fills at 4050 in at-once mode
	// but at the ask of 4001 in crossing mode.
	double price = order.OrderPriceType == FRONT_PRICE_ANY
		? (order.Direction == FRONT_DIRECTION_BUY ? instrument.Ask : instrument.Bid)
		: (m_FillMode == FILL_AT_ONCE ? order.LimitPrice
									  : (order.Direction == FRONT_DIRECTION_BUY ? instrument.Ask : instrument.Bid));
	int volume = order.VolumeRemain;
	int multiple = instrument.Record.VolumeMultiple;
	// value is price × lots × multiple; 2 qv2703 lots at 4000 are worth 4000 × 2 × 10 = 80000.
	double value = price * volume * multiple;

	// The position: an opening trade adds to the trade's side, a closing one takes
	// from the other side.
	bool open = order.OffsetFlag == FRONT_OFFSET_OPEN;
	char side = open ? order.Direction
					 : (order.Direction == FRONT_DIRECTION_BUY ? FRONT_DIRECTION_SELL : FRONT_DIRECTION_BUY);
	CFTDQorvRspInvestorPositionField *position = FindPosition(order, side, true);
	CFTDQorvRspInvestorAccountField &account = Account(Str(order.BrokerID), Str(order.InvestorID));
	double usedMargin = 0;
	if (open) {
		// Opening adds the lots, their full value as cost, and value × FRONT_MARGIN_RATE as margin
		// to the trade's own side.
		usedMargin = value * FRONT_MARGIN_RATE;
		position->Position += volume;
		position->PositionCost += value;
		position->UsedMargin += usedMargin;
	} else if (position->Position > 0) {
		// Closing releases a proportional share. From a long position of 2 lots costing 80000,
		// selling 1 lot at 4100 gives share 0.5, cost 40000, value 41000 and profit 41000 − 40000
		// = 1000; for a short position the profit is cost − value. Half the position's margin is
		// released.
		double share = static_cast<double>(volume) / position->Position;
		double cost = position->PositionCost * share;
		double profit = side == FRONT_DIRECTION_BUY ? value - cost : cost - value;
		account.CloseProfit += profit;
		usedMargin = -position->UsedMargin * share;
		position->PositionCost -= cost;
		position->UsedMargin += usedMargin;
		position->Position -= volume;
		// Once the position is flat, its cost and margin are set to exactly 0 so no rounding
		// remainder is left behind.
		if (position->Position == 0) {
			position->PositionCost = 0;
			position->UsedMargin = 0;
		}
	}
	// The fee is charged per lot on every fill, opening or closing, and enters DynamicRights
	// through UpdateAccount.
	double fee = FRONT_FEE_PER_LOT * volume;
	account.Fee += fee;

	// The trade starts as the order's same-named members, so ids, direction, offset and hedge
	// flags carry over before the trade's own values are set.
	CFTDQorvTradeField trade = Convert<CFTDQorvTradeField>(order);
	char tradeID[21];
	// Trade ids are plain decimal from their own counter; 21 bytes hold any int.
	snprintf(tradeID, sizeof(tradeID), "%d", m_nNextTradeID++);
	Text(trade.TradeID, tradeID);
	Text(trade.TradingDay, TradingDay());
	Text(trade.TradeTime, TimeNow());
	Text(trade.ParticipantID, order.ParticipantID);
	trade.TradePrice = price;
	trade.TradeVolume = volume;
	trade.UsedFee = fee;
	trade.UsedMargin = usedMargin;
	// The trade reports the position's lots and cost after this fill.
	trade.Position = position->Position;
	trade.PositionCost = position->PositionCost;
	Text(position->LastTradeID, tradeID);
	Text(position->LastOrderLocalID, order.OrderLocalID);
	// Account totals are recomputed before Available and Margin are copied into the trade, so the
	// trade shows the balances after the fill.
	UpdateAccount(Str(order.BrokerID), Str(order.InvestorID));
	trade.Available = account.Available;
	trade.Margin = account.Margin;
	m_Trades.push_back(trade);

	// The order is finished in full: VolumeTraded grows by the lots, nothing remains, and the
	// status becomes all traded.
	order.VolumeTraded += volume;
	order.VolumeRemain = 0;
	order.OrderStatus = FRONT_ORDER_ALL_TRADED;
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnTrade, trade);
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnOrder, order);
}

// ---------------------------------------------------------------------------------------
// Dialog requests

void CTradingDesk::Echo(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// Answers with the request's record copied by name into the response record, or with no record
	// when the route has no request description or the field cannot be read; in that case the
	// in-buffer is sized for RspInfo and never read.
	std::vector<const void *> records;
	TRecordBuffer in(route.Request != nullptr ? route.Request : &g_CFTDQorvRspInfoFieldDescribe);
	TRecordBuffer out(route.Response);
	if (route.Request != nullptr && request->GetSingleField(route.Request, in.Data()) > 0) {
		CopyMembersByName(route.Request, in.Data(), route.Response, out.Data());
		records.push_back(out.Data());
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

// Checks in a fixed order (instrument, volume, price, then closing position) and refuses at the
// first failure with the request echoed. An accepted order is acknowledged, stored, published as
// queueing, and filled at once when the fill mode allows.
void CTradingDesk::OrderInsert(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvInputOrderField input;
	Read(request, &input);
	TInstrument *instrument = FindInstrument(Str(input.InstrumentID));
	if (instrument == nullptr) {
		ReplyError(session, request, route.ResponseTid, route.Response, &input, FRONT_ERROR_INSTRUMENT_NOT_FOUND,
			REFUSED_INSTRUMENT);
		return;
	}
	if (input.Volume <= 0) {
		ReplyError(session, request, route.ResponseTid, route.Response, &input, FRONT_ERROR_BAD_VOLUME,
			REFUSED_VOLUME);
		return;
	}
	// The price check applies only to limit orders and refuses non-finite prices, prices of zero
	// or below, and prices outside the instrument's limits.
	if (input.OrderPriceType != FRONT_PRICE_ANY &&
		(!std::isfinite(input.LimitPrice) || input.LimitPrice <= 0 ||
			input.LimitPrice > instrument->Record.UpperLimitPrice ||
			input.LimitPrice < instrument->Record.LowerLimitPrice)) {
		ReplyError(session, request, route.ResponseTid, route.Response, &input, FRONT_ERROR_BAD_PRICE,
			REFUSED_PRICE);
		return;
	}
	CFTDQorvOrderField order = Convert<CFTDQorvOrderField>(input);
	// An empty hedge flag becomes speculation, so the order and any position it creates share the
	// key FindPosition uses.
	if (order.HedgeFlag == 0)
		order.HedgeFlag = FRONT_HEDGE_SPECULATION;
	// Every offset code other than open is a close, which needs at least the order's volume
	// already held on the opposite side. A sell of 3 to close needs a long position of 3 or more;
	// positions from other investors or hedge flags do not count.
	if (input.OffsetFlag != FRONT_OFFSET_OPEN) {
		char side = input.Direction == FRONT_DIRECTION_BUY ? FRONT_DIRECTION_SELL : FRONT_DIRECTION_BUY;
		CFTDQorvRspInvestorPositionField *position = FindPosition(order, side, false);
		if (position == nullptr || position->Position < input.Volume) {
			ReplyError(session, request, route.ResponseTid, route.Response, &input, FRONT_ERROR_NOT_ENOUGH_POSITION,
				REFUSED_POSITION);
			return;
		}
	}
	char number[32];
	// The system id is right-aligned in 12 characters, so id 7 reads as 11 blanks then "7". Order
	// actions compare this text exactly, so clients must send it padded. Exercise orders draw from
	// the same counter.
	snprintf(number, sizeof(number), "%12d", m_nNextOrderSysID++);
	Text(input.OrderSysID, number);
	Text(order.OrderSysID, number);
	// The local id is the same number without padding, for example "7".
	snprintf(number, sizeof(number), "%d", m_nNextOrderSysID - 1);
	Text(order.OrderLocalID, number);
	Text(order.ExchangeID, EXCHANGE_ID);
	Text(order.TradingDay, TradingDay());
	Text(order.ParticipantID, "0001");
	Text(order.OrderUserID, input.UserID);
	if (Str(order.ClientID).empty())
		Text(order.ClientID, input.InvestorID);
	Text(order.InsertTime, TimeNow());
	order.OrderSource = '0';
	order.OrderStatus = FRONT_ORDER_NO_TRADE_QUEUEING;
	order.VolumeTraded = 0;
	order.VolumeRemain = input.Volume;

	// Acknowledged on the dialog series, then the order on the private topic.
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&input});
	// The order is stored before Fill runs so that Fill updates the stored copy through
	// m_Orders.back() rather than the local one. In at-once mode the client sees the reply, a
	// queueing RtnOrder, an RtnTrade, then an all-traded RtnOrder.
	m_Orders.push_back(order);
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnOrder, order);
	// FILL_NEVER never fills here, and in crossing mode an order that does not cross rests as
	// queueing.
	bool fills = m_FillMode == FILL_AT_ONCE || (m_FillMode == FILL_WHEN_CROSSING && Crosses(order, *instrument));
	if (fills)
		Fill(m_Orders.back(), *instrument);
}

// Finds the first order named by the action and refuses when none is found or the order is already
// traded or canceled. Otherwise it acknowledges, and only a delete action changes and republishes
// the order.
void CTradingDesk::OrderAction(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvOrderActionField action;
	Read(request, &action);
	CFTDQorvOrderField *order = nullptr;
	for (CFTDQorvOrderField &candidate : m_Orders) {
		// A non-empty OrderSysID matches on that alone. Only when it is empty does the action
		// match on UserOrderLocalID together with UserID, and an action with both empty matches
		// nothing.
		bool bySysID = !Str(action.OrderSysID).empty() && Str(candidate.OrderSysID) == Str(action.OrderSysID);
		bool byLocalID = Str(action.OrderSysID).empty() && !Str(action.UserOrderLocalID).empty() &&
						 Str(candidate.UserOrderLocalID) == Str(action.UserOrderLocalID) &&
						 Str(candidate.UserID) == Str(action.UserID);
		if (bySysID || byLocalID) {
			order = &candidate;
			break;
		}
	}
	if (order == nullptr) {
		ReplyError(session, request, route.ResponseTid, route.Response, &action, FRONT_ERROR_ORDER_NOT_FOUND,
			REFUSED_ORDER_ACTION);
		return;
	}
	if (order->OrderStatus == FRONT_ORDER_ALL_TRADED || order->OrderStatus == FRONT_ORDER_CANCELED) {
		ReplyError(session, request, route.ResponseTid, route.Response, &action, FRONT_ERROR_ORDER_FINISHED,
			REFUSED_FINISHED);
		return;
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&action});
	// Actions other than delete are acknowledged and leave the order as it was.
	if (action.ActionFlag != FRONT_ACTION_DELETE)
		return;
	order->OrderStatus = FRONT_ORDER_CANCELED;
	Text(order->CancelTime, TimeNow());
	Text(order->CancelUserID, action.UserID);
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnOrder, *order);
}

// Only the instrument is checked. The quote gets a plain decimal id from its own counter, used
// both as QuoteSysID in the echoed input and as QuoteLocalID, and rests as queueing because quotes
// never trade here.
void CTradingDesk::QuoteInsert(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvInputQuoteField input;
	Read(request, &input);
	if (FindInstrument(Str(input.InstrumentID)) == nullptr) {
		ReplyError(session, request, route.ResponseTid, route.Response, &input, FRONT_ERROR_INSTRUMENT_NOT_FOUND,
			REFUSED_INSTRUMENT);
		return;
	}
	char number[32];
	snprintf(number, sizeof(number), "%d", m_nNextQuoteSysID++);
	Text(input.QuoteSysID, number);
	CFTDQorvRtnQuoteField quote = Convert<CFTDQorvRtnQuoteField>(input);
	Text(quote.ExchangeID, EXCHANGE_ID);
	Text(quote.QuoteLocalID, number);
	Text(quote.InsertTime, TimeNow());
	quote.QuoteStatus = FRONT_ORDER_NO_TRADE_QUEUEING;
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&input});
	m_Quotes.push_back(quote);
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnQuote, quote);
}

// The first quote with the action's QuoteSysID decides the answer: a canceled quote breaks out of
// the loop to the refusal below, while a live one is acknowledged and, for a delete action,
// canceled and republished.
void CTradingDesk::QuoteAction(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQuoteActionField action;
	Read(request, &action);
	for (CFTDQorvRtnQuoteField &quote : m_Quotes) {
		if (Str(quote.QuoteSysID) != Str(action.QuoteSysID))
			continue;
		if (quote.QuoteStatus == FRONT_ORDER_CANCELED)
			break;
		ReplyRecords(session, request, route.ResponseTid, route.Response, {&action});
		if (action.ActionFlag == FRONT_ACTION_DELETE) {
			quote.QuoteStatus = FRONT_ORDER_CANCELED;
			Text(quote.CancelTime, TimeNow());
			m_pFront->Publish(PRIVATE_TOPIC, TID_RtnQuote, quote);
		}
		return;
	}
	ReplyError(session, request, route.ResponseTid, route.Response, &action, FRONT_ERROR_ORDER_NOT_FOUND,
		REFUSED_QUOTE_ACTION);
}

void CTradingDesk::ForQuote(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// No field of the request is checked; each request gets the next id from its own counter and
	// the desk's exchange, trading day and time.
	CFTDQorvReqForQuoteField forQuote;
	Read(request, &forQuote);
	char number[32];
	snprintf(number, sizeof(number), "%d", m_nNextForQuoteID++);
	Text(forQuote.ReqForQuoteID, number);
	Text(forQuote.ExchangeID, EXCHANGE_ID);
	Text(forQuote.TradingDay, TradingDay());
	Text(forQuote.ReqForQuoteTime, TimeNow());
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&forQuote});
	// Market makers hear of it on the for-quote topic.
	m_pFront->Publish(FORQUOTE_TOPIC, TID_RtnForQuote, forQuote);
}

void CTradingDesk::MarginCombAction(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvInputMarginCombActionField action;
	Read(request, &action);
	// The action is stored nowhere. It is acknowledged with CombActionStatus set to '0' and
	// published as given otherwise.
	action.CombActionStatus = '0';
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&action});
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnMarginCombAction, action);
}

// Deposits and withdrawals go by AmountDirection: out is a withdrawal, and every other code counts
// as a deposit. The account totals change, derived values are recomputed, then the deposit is
// acknowledged and published.
void CTradingDesk::UserDeposit(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDAPIQorvUserDepositField deposit;
	Read(request, &deposit);
	// The account is looked up, and so created if new, before the checks, so even a refused
	// request leaves the investor with an account.
	CFTDQorvRspInvestorAccountField &account = Account(Str(deposit.BrokerID), Str(deposit.InvestorID));
	// The amount must be finite and above 0, and a withdrawal may not exceed Available: with
	// Available 1000, withdrawing 1000 is accepted and 1500 is refused.
	if (!std::isfinite(deposit.Amount) || deposit.Amount <= 0 ||
		(deposit.AmountDirection == FRONT_AMOUNT_OUT && deposit.Amount > account.Available)) {
		ReplyError(session, request, route.ResponseTid, route.Response, &deposit, FRONT_ERROR_NOT_ENOUGH_MONEY,
			REFUSED_AMOUNT);
		return;
	}
	(deposit.AmountDirection == FRONT_AMOUNT_OUT ? account.Withdraw : account.Deposit) += deposit.Amount;
	// Recomputes DynamicRights and Available, so a later withdrawal is checked against the new
	// balance.
	UpdateAccount(Str(deposit.BrokerID), Str(deposit.InvestorID));
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&deposit});
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnUserDeposit, deposit);
}

void CTradingDesk::TransferMoney(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDAPIQorvTransferMoneyField transfer;
	Read(request, &transfer);
	// Passwords never travel back.
	memset(transfer.BankPasswd, 0, sizeof(transfer.BankPasswd));
	memset(transfer.AccountPasswd, 0, sizeof(transfer.AccountPasswd));
	CFTDQorvRspInvestorAccountField &account =
		Account(Str(transfer.BrokerID), Str(transfer.InvestorID));
	// Same checks as UserDeposit: positive finite amount, and an out transfer no larger than
	// Available.
	if (!std::isfinite(transfer.Amount) || transfer.Amount <= 0 ||
		(transfer.AmountDirection == FRONT_AMOUNT_OUT && transfer.Amount > account.Available)) {
		ReplyError(session, request, route.ResponseTid, route.Response, &transfer, FRONT_ERROR_NOT_ENOUGH_MONEY,
			REFUSED_AMOUNT);
		return;
	}
	(transfer.AmountDirection == FRONT_AMOUNT_OUT ? account.Withdraw : account.Deposit) += transfer.Amount;
	UpdateAccount(Str(transfer.BrokerID), Str(transfer.InvestorID));
	// Serial numbers come from a counter of their own; the one number serves as SerialNo in the
	// reply and as both serials in the notice.
	char serial[34];
	snprintf(serial, sizeof(serial), "%d", m_nNextSerialNo++);
	Text(transfer.SerialNo, serial);
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&transfer});
	CFTDQorvSyncMoneyTransferField notice;
	Text(notice.BrokerID, transfer.BrokerID);
	Text(notice.AccountID, transfer.InvestorID);
	Text(notice.BankID, transfer.BankID);
	Text(notice.Currency, Str(transfer.Currency).empty() ? std::string("CNY") : Str(transfer.Currency));
	// The notice carries the amount signed, negative for money going out, with SyncTransMoneyEvent
	// holding the direction code unchanged and the currency defaulting to CNY.
	notice.Amount = transfer.AmountDirection == FRONT_AMOUNT_OUT ? -transfer.Amount : transfer.Amount;
	notice.SyncTransMoneyEvent = transfer.AmountDirection;
	Text(notice.SerialNo, serial);
	Text(notice.TransSerialNo, serial);
	Text(notice.UserID, transfer.UserID);
	Text(notice.CommandDate, TradingDay());
	Text(notice.CommandTime, TimeNow());
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnTransferMoney, notice);
}

// Acknowledges every subscription, then for series other than 0, 1 and 4 makes the session publish
// that topic's flow from the requested position.
void CTradingDesk::SubscribeTopic(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvDisseminationField subscription;
	Read(request, &subscription);
	// Only the low 16 bits of SequenceSeries name the topic.
	uint16_t series = static_cast<uint16_t>(subscription.SequenceSeries & 0xFFFF);
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&subscription});
	if (series == 0 || series == 1 || series == 4)
		return;
	// The topic from where the request asks: 0 from the start, -1 new packages only.
	int count = m_pFront->TopicFlow(series)->GetCount();
	// With 5 packages in the topic, SequenceNo 0 replays all 5, 3 starts at the fourth, and -1 or
	// 9 starts at 5, sending only packages added later.
	int start = subscription.SequenceNo < 0 || subscription.SequenceNo > count ? count : subscription.SequenceNo;
	session->PublishFlow(m_pFront->TopicFlow(series), series, start);
}

// A missing instrument and a volume below 1 both get the instrument-not-found code, told apart
// only by this message. The exercise order takes a padded id from the counter order inserts use,
// so system ids are unique across both kinds.
void CTradingDesk::ExecOrderInsert(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvInputExecOrderField input;
	Read(request, &input);
	if (FindInstrument(Str(input.InstrumentID)) == nullptr || input.Volume <= 0) {
		ReplyError(session, request, route.ResponseTid, route.Response, &input, FRONT_ERROR_INSTRUMENT_NOT_FOUND,
			REFUSED_EXERCISE);
		return;
	}
	char number[32];
	snprintf(number, sizeof(number), "%12d", m_nNextOrderSysID++);
	Text(input.OrderSysID, number);
	CFTDQorvExecOrderField order = Convert<CFTDQorvExecOrderField>(input);
	Text(order.ExchangeID, EXCHANGE_ID);
	Text(order.TradingDay, TradingDay());
	Text(order.ParticipantID, "0001");
	Text(order.OrderUserID, input.UserID);
	// ClientID is always the investor id here, whereas OrderInsert keeps a ClientID the request
	// gives.
	Text(order.ClientID, input.InvestorID);
	Text(order.InsertTime, TimeNow());
	order.OrderStatus = FRONT_ORDER_NO_TRADE_QUEUEING;
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&input});
	m_ExecOrders.push_back(order);
	m_pFront->Publish(PRIVATE_TOPIC, TID_RtnExecOrder, order);
}

// Canceled exercise orders are skipped, so an action on one falls through to the refusal; the
// first live match is acknowledged and, for a delete action, canceled and republished.
void CTradingDesk::ExecOrderAction(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvInputExecOrderActionField action;
	Read(request, &action);
	for (CFTDQorvExecOrderField &order : m_ExecOrders) {
		if (Str(order.OrderSysID) != Str(action.OrderSysID) || order.OrderStatus == FRONT_ORDER_CANCELED)
			continue;
		ReplyRecords(session, request, route.ResponseTid, route.Response, {&action});
		if (action.ActionFlag == FRONT_ACTION_DELETE) {
			order.OrderStatus = FRONT_ORDER_CANCELED;
			Text(order.CancelTime, TimeNow());
			Text(order.CancelUserID, action.UserID);
			m_pFront->Publish(PRIVATE_TOPIC, TID_RtnExecOrder, order);
		}
		return;
	}
	ReplyError(session, request, route.ResponseTid, route.Response, &action, FRONT_ERROR_ORDER_NOT_FOUND,
		REFUSED_EXERCISE_ACTION);
}

// ---------------------------------------------------------------------------------------
// Queries

void CTradingDesk::QryOrder(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// Every filter member left empty matches all orders, and an OrderStatus of 0 matches every
	// status; the records point into m_Orders.
	CFTDQorvQryOrderField query;
	Read(request, &query);
	std::vector<const void *> records;
	for (const CFTDQorvOrderField &order : m_Orders) {
		if (Matches(query.BrokerID, order.BrokerID) && Matches(query.InvestorID, order.InvestorID) &&
			Matches(query.ExchangeID, order.ExchangeID) && Matches(query.InstrumentID, order.InstrumentID) &&
			Matches(query.OrderSysID, order.OrderSysID) && Matches(query.UserID, order.UserID) &&
			(query.OrderStatus == 0 || query.OrderStatus == order.OrderStatus))
			records.push_back(&order);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryTrade(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// Same filtering as QryOrder, over m_Trades and by TradeID instead of status.
	CFTDQorvQryTradeField query;
	Read(request, &query);
	std::vector<const void *> records;
	for (const CFTDQorvTradeField &trade : m_Trades) {
		if (Matches(query.BrokerID, trade.BrokerID) && Matches(query.InvestorID, trade.InvestorID) &&
			Matches(query.ExchangeID, trade.ExchangeID) && Matches(query.InstrumentID, trade.InstrumentID) &&
			Matches(query.TradeID, trade.TradeID) && Matches(query.UserID, trade.UserID))
			records.push_back(&trade);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryUserInvestor(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// Every user trades for the investor of its own id.
	CFTDQorvQryUserInvestorField query;
	Read(request, &query);
	CFTDQorvRspUserInvestorField investor;
	Text(investor.BrokerID, query.BrokerID);
	Text(investor.UserID, query.UserID);
	Text(investor.InvestorID, query.UserID);
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&investor});
}

void CTradingDesk::QryTradingCode(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// Builds one trading code for the queried investor, with ClientID falling back to InvestorID,
	// and returns it only if the exchange filter is empty or names the desk's exchange.
	CFTDQorvQryTradingCodeField query;
	Read(request, &query);
	CFTDQorvRspTradingCodeField code;
	Text(code.BrokerID, query.BrokerID);
	Text(code.ExchangeID, EXCHANGE_ID);
	Text(code.InvestorID, query.InvestorID);
	Text(code.ClientID, Str(query.ClientID).empty() ? Str(query.InvestorID) : Str(query.ClientID));
	code.ClientRight = '1';
	code.ClientHedgeFlag = FRONT_HEDGE_SPECULATION;
	code.IsActive = '1';
	std::vector<const void *> records;
	if (Matches(query.ExchangeID, code.ExchangeID))
		records.push_back(&code);
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryInvestorAccount(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryInvestorAccountField query;
	Read(request, &query);
	// With no InvestorID the query's UserID names the investor, matching QryUserInvestor, where
	// each user is its own investor. Account creates the account on first query.
	std::string investor = Str(query.InvestorID).empty() ? Str(query.UserID) : Str(query.InvestorID);
	CFTDQorvRspInvestorAccountField account = Account(Str(query.BrokerID), investor);
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&account});
}

void CTradingDesk::QryInstrument(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryInstrumentField query;
	Read(request, &query);
	std::vector<const void *> records;
	// One record per listed instrument matching all three filters, pointing straight into
	// m_Instruments.
	for (const TInstrument &instrument : m_Instruments) {
		if (Matches(query.ExchangeID, instrument.Record.ExchangeID) &&
			Matches(query.ProductID, instrument.Record.ProductID) &&
			Matches(query.InstrumentID, instrument.Record.InstrumentID))
			records.push_back(&instrument.Record);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryExchange(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryExchangeField query;
	Read(request, &query);
	// The single exchange is returned only when the filter is empty or names it.
	CFTDQorvRspExchangeField exchange;
	Text(exchange.ExchangeID, EXCHANGE_ID);
	Text(exchange.ExchangeName, "Qorv Futures Exchange");
	std::vector<const void *> records;
	if (Matches(query.ExchangeID, exchange.ExchangeID))
		records.push_back(&exchange);
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryInvestorPosition(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryInvestorPositionField query;
	Read(request, &query);
	std::vector<const void *> records;
	// There is no direction or hedge filter, so each matching investor and instrument can give up
	// to one record per side and hedge flag.
	for (const CFTDQorvRspInvestorPositionField &position : m_Positions) {
		if (Matches(query.BrokerID, position.BrokerID) && Matches(query.InvestorID, position.InvestorID) &&
			Matches(query.ExchangeID, position.ExchangeID) && Matches(query.InstrumentID, position.InstrumentID))
			records.push_back(&position);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryComplianceParam(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryComplianceParamField query;
	Read(request, &query);
	// Same-named members of the query carry into the answer; the daily limits are fixed numbers
	// the desk does not enforce on orders.
	CFTDQorvRspComplianceParamField param = Convert<CFTDQorvRspComplianceParamField>(query);
	Text(param.ExchangeID, EXCHANGE_ID);
	param.DailyMaxOrder = 10000;
	param.DailyMaxOrderAction = 5000;
	param.DailyMaxErrorOrder = 1000;
	param.DailyMaxOrderVolume = 100000;
	param.DailyMaxOrderActionVolume = 50000;
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&param});
}

void CTradingDesk::QryTopic(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// How many packages the topic holds.
	CFTDQorvDisseminationField topic;
	Read(request, &topic);
	uint16_t series = static_cast<uint16_t>(topic.SequenceSeries & 0xFFFF);
	// Series 0, 1 and 4, which SubscribeTopic does not publish, report 0; any other series reports
	// its flow's package count.
	topic.SequenceNo = series == 0 || series == 1 || series == 4 ? 0 : m_pFront->TopicFlow(series)->GetCount();
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&topic});
}

void CTradingDesk::QryUser(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryUserField query;
	Read(request, &query);
	// The answer's UserID comes from StartUserID, and an empty StartUserID gives an answer with no
	// record.
	CFTDQorvUserField user = Convert<CFTDQorvUserField>(query);
	Text(user.UserID, query.StartUserID);
	user.IsActive = '1';
	user.UserType = '1';
	Text(user.UserName, user.UserID);
	std::vector<const void *> records;
	if (!Str(user.UserID).empty())
		records.push_back(&user);
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

void CTradingDesk::QryInvestorFee(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryInvestorFeeField query;
	Read(request, &query);
	// Records are built per matching instrument in a local vector, which Pointers exposes while it
	// is still alive for the reply; every fee is FRONT_FEE_PER_LOT, the amount Fill charges per
	// lot.
	std::vector<CFTDQorvInvestorFeeField> fees;
	for (const TInstrument &instrument : m_Instruments) {
		if (!Matches(query.InstrumentID, instrument.Record.InstrumentID))
			continue;
		CFTDQorvInvestorFeeField fee;
		Text(fee.BrokerID, query.BrokerID);
		Text(fee.ClientID, query.ClientID);
		Text(fee.ExchangeID, EXCHANGE_ID);
		Text(fee.InstrumentID, instrument.Record.InstrumentID);
		Text(fee.ProductID, instrument.Record.ProductID);
		fee.OpenFeeAmt = FRONT_FEE_PER_LOT;
		fee.OffsetFeeAmt = FRONT_FEE_PER_LOT;
		fee.OTFeeAmt = FRONT_FEE_PER_LOT;
		fee.HedgeFlag = FRONT_HEDGE_SPECULATION;
		fees.push_back(fee);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, Pointers(fees));
}

void CTradingDesk::QryInvestorMargin(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryInvestorMarginField query;
	Read(request, &query);
	// Both margin rates are FRONT_MARGIN_RATE, the rate Fill charges when opening.
	std::vector<CFTDQorvInvestorMarginField> margins;
	for (const TInstrument &instrument : m_Instruments) {
		if (!Matches(query.InstrumentID, instrument.Record.InstrumentID))
			continue;
		CFTDQorvInvestorMarginField margin;
		Text(margin.BrokerID, query.BrokerID);
		Text(margin.ClientID, query.ClientID);
		Text(margin.ExchangeID, EXCHANGE_ID);
		Text(margin.InstrumentID, instrument.Record.InstrumentID);
		Text(margin.ProductID, instrument.Record.ProductID);
		margin.LongMarginRate = FRONT_MARGIN_RATE;
		margin.ShortMarginRate = FRONT_MARGIN_RATE;
		margin.HedgeFlag = FRONT_HEDGE_SPECULATION;
		margins.push_back(margin);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, Pointers(margins));
}

void CTradingDesk::QryInstrumentGroup(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryQorvInstrumentGroupField query;
	Read(request, &query);
	std::vector<CFTDQorvRspInstrumentGroupField> groups;
	for (const TInstrument &instrument : m_Instruments) {
		if (!Matches(query.InstrumentID, instrument.Record.InstrumentID))
			continue;
		CFTDQorvRspInstrumentGroupField group;
		Text(group.ExchangeID, EXCHANGE_ID);
		Text(group.BrokerID, query.BrokerID);
		Text(group.InstrumentID, instrument.Record.InstrumentID);
		// Each instrument's group is its product, so qv2703 and qv2705 share group "qv".
		Text(group.InstrumentGroupID, instrument.Record.ProductID);
		groups.push_back(group);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, Pointers(groups));
}

void CTradingDesk::QryClientMarginCombType(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryClientMarginCombTypeField query;
	Read(request, &query);
	// Same-named query members are carried over, with the participant fixed to the one OrderInsert
	// stamps on orders.
	CFTDQorvRspClientMarginCombTypeField type = Convert<CFTDQorvRspClientMarginCombTypeField>(query);
	Text(type.ExchangeID, EXCHANGE_ID);
	Text(type.ParticipantID, "0001");
	type.MarginCombType = '0';
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&type});
}

void CTradingDesk::QrySystemTime(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	// The request is not read; the answer always holds the exchange and the current local time.
	CFTDQorvRspQrySystemTimeField time;
	Text(time.ExchangeID, EXCHANGE_ID);
	Text(time.SystemTime, TimeNow());
	ReplyRecords(session, request, route.ResponseTid, route.Response, {&time});
}

void CTradingDesk::QryQuote(CFrontSession *session, CFTDCPackage *request, const TRoute &route)
{
	CFTDQorvQryQuoteField query;
	Read(request, &query);
	std::vector<const void *> records;
	// Filters the stored quotes, canceled ones included, by broker, investor and instrument.
	for (const CFTDQorvRtnQuoteField &quote : m_Quotes) {
		if (Matches(query.BrokerID, quote.BrokerID) && Matches(query.InvestorID, quote.InvestorID) &&
			Matches(query.InstrumentID, quote.InstrumentID))
			records.push_back(&quote);
	}
	ReplyRecords(session, request, route.ResponseTid, route.Response, records);
}

} // namespace qorv_testfront

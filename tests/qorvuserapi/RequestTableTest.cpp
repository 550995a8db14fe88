// The request methods against the test front: every row of the common path in one
// table (TID, field, flow, request id, chain and the request-log line, all typed here
// by hand, not taken from the table the methods are generated from), golden bytes for
// a few rows, the requests that differ (the chained instrument subscriptions and the
// two market-data requests without a request id), and the refusals of bad arguments.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/RequestTestSupport.h"

using qorv_testfront::TFrontRequest;

namespace {

// One row of the request table.
struct TRequestRow
{
	// Printed through SCOPED_TRACE, so a failing check names the row it belongs to.
	const char *name;
	// The package TID the front must receive; the rows are listed in ascending order of it.
	uint32_t tid;
	// Id of the one field the package body must hold.
	uint16_t fieldID;
	// Byte length of that field's packed body; the first test also expects every byte to be NUL
	// for the record that Call passes in.
	size_t packedSize;
	// Also picks which list, dialog or query, the row's sequence number is checked in.
	uint16_t series; // 1 dialog, 4 query
	// A non-null name becomes the expected log prefix ",name,0," in the request log, in call
	// order.
	const char *logName; // null: never logged
	// Sends the row's request with the given request id and returns the method's result.
	std::function<int(CFtdcUserApiImplBase *api, int requestId)> call;
	// That callback's recorded calls must include one ending in ",id,last)" for the row's id.
	const char *answer; // the callback of the front's answer; null: none
};

// Turns a CQorvFtdcUserApi member taking a T* and a request id into one callable type, so rows
// with different record types fit in a single vector; T is deduced from the member pointer.
template <class T>
std::function<int(CFtdcUserApiImplBase *, int)> Call(int (CQorvFtdcUserApi::*method)(T *, int))
{
	// Calling through ->* on a CFtdcUserApiImplBase pointer compiles only because that class
	// derives from CQorvFtdcUserApi.
	return [method](CFtdcUserApiImplBase *api, int requestId) {
		// A new record is made on each call, so every request carries whatever a
		// default-constructed record packs to.
		T record;
		return (api->*method)(&record, requestId);
	};
}

// #method gives both the row name and the member pointer. Field must match that member's parameter
// type, or Call's deduction fails at compile time.
#define ROW(method, Field, tid, fieldID, size, series, logName, answer)                                          \
	TRequestRow { #method, tid, fieldID, size, series, logName, Call<Field>(&CQorvFtdcUserApi::method), answer }

// The 41 requests that share the common path: one field, a request id, chain 'L'. The first test
// asserts that count.
std::vector<TRequestRow> CommonPathRows()
{
	// The series numbers for the dialog and query flows, matching TRequestRow::series.
	const uint16_t D = 1;
	const uint16_t Q = 4;
	return {
		ROW(ReqUserLogout, CFTDQorvReqUserLogoutField, 0x5003, 0x3003, 27, D, "ReqUserLogout", "OnRspUserLogout"),
		ROW(ReqUserPasswordUpdate, CFTDQorvUserPasswordUpdateField, 0x5005, 0x3006, 109, D, "ReqUserPasswordUpdate", "OnRspUserPasswordUpdate"),
		ROW(ReqForceUserExit, CFTDQorvForceUserExitField, 0x5007, 0x3005, 27, D, "ReqForceUserExit", "OnRspForceUserExit"),
		ROW(ReqForceUserLogout, CFTDQorvForceUserExitField, 0x5009, 0x3005, 27, D, "ReqForceUserLogout", "OnRspForceUserLogout"),
		ROW(ReqDumpMemDb, CFTDQorvMemDbField, 0x501b, 0x3009, 61, D, "ReqDumpMemDb", nullptr),
		ROW(ReqOrderInsert, CFTDQorvInputOrderField, 0x5020, 0x3007, 307, D, "ReqOrderInsert", "OnRspOrderInsert"),
		ROW(ReqOrderAction, CFTDQorvOrderActionField, 0x5022, 0x3008, 166, D, "ReqOrderAction", "OnRspOrderAction"),
		ROW(ReqQuoteInsert, CFTDQorvInputQuoteField, 0x5024, 0x3035, 410, D, "ReqQuoteInsert", "OnRspQuoteInsert"),
		ROW(ReqQuoteAction, CFTDQorvQuoteActionField, 0x5026, 0x3037, 237, D, "ReqQuoteAction", "OnRspQuoteAction"),
		ROW(ReqForQuote, CFTDQorvReqForQuoteField, 0x5028, 0x3038, 157, D, "ReqForQuote", "OnRspForQuote"),
		ROW(ReqMarginCombAction, CFTDQorvInputMarginCombActionField, 0x502a, 0x3204, 171, D, "ReqMarginCombAction", "OnRspMarginCombAction"),
		ROW(ReqUserDeposit, CFTDAPIQorvUserDepositField, 0x502c, 0x3026, 76, D, "ReqUserDeposit", "OnRspUserDeposit"),
		ROW(ReqTransferMoney, CFTDAPIQorvTransferMoneyField, 0x502e, 0x3027, 198, D, "ReqTransferMoney", "OnRspTransferMoney"),
		ROW(ReqQryOrder, CFTDQorvQryOrderField, 0x5041, 0x300a, 140, Q, nullptr, "OnRspQryOrder"),
		ROW(ReqQryTrade, CFTDQorvQryTradeField, 0x5043, 0x300b, 128, Q, nullptr, "OnRspQryTrade"),
		ROW(ReqQryUserInvestor, CFTDQorvQryUserInvestorField, 0x5045, 0x3011, 27, Q, nullptr, "OnRspQryUserInvestor"),
		ROW(ReqQryTradingCode, CFTDQorvQryTradingCodeField, 0x5047, 0x3013, 76, Q, nullptr, "OnRspQryTradingCode"),
		ROW(ReqQryInvestorAccount, CFTDQorvQryInvestorAccountField, 0x5049, 0x300f, 46, Q, nullptr, "OnRspQryInvestorAccount"),
		ROW(ReqQryInstrument, CFTDQorvQryInstrumentField, 0x504b, 0x300c, 55, Q, nullptr, "OnRspQryInstrument"),
		ROW(ReqQryExchange, CFTDQorvQryExchangeField, 0x504d, 0x3015, 11, Q, nullptr, "OnRspQryExchange"),
		ROW(ReqQryInvestorPosition, CFTDQorvQryInvestorPositionField, 0x504f, 0x3017, 88, Q, nullptr, "OnRspQryInvestorPosition"),
		ROW(ReqSubscribeTopic, CFTDQorvDisseminationField, 0x5051, 0x3033, 8, D, "ReqSubscribeTopic", "OnRspSubscribeTopic"),
		ROW(ReqQryComplianceParam, CFTDQorvQryComplianceParamField, 0x5053, 0x3019, 76, Q, nullptr, "OnRspQryComplianceParam"),
		ROW(ReqQryTopic, CFTDQorvDisseminationField, 0x5055, 0x3033, 8, Q, nullptr, "OnRspQryTopic"),
		ROW(ReqQryUser, CFTDQorvQryUserField, 0x5057, 0x301b, 32, Q, nullptr, "OnRspQryUser"),
		ROW(ReqQryInvestorFee, CFTDQorvQryInvestorFeeField, 0x5059, 0x301d, 107, Q, nullptr, "OnRspQryInvestorFee"),
		ROW(ReqQryInvestorMargin, CFTDQorvQryInvestorMarginField, 0x5061, 0x301f, 107, Q, nullptr, "OnRspQryInvestorMargin"),
		ROW(ReqQryInvestorCombPosition, CFTDQorvQryInvestorCombPositionField, 0x5063, 0x3205, 102, Q, nullptr, "OnRspQryInvestorCombPosition"),
		ROW(ReqQryInvestorLegPosition, CFTDQorvQryInvestorLegPositionField, 0x5065, 0x3208, 92, Q, nullptr, "OnRspQryInvestorLegPosition"),
		ROW(ReqQryInstrumentGroup, CFTDQorvQryQorvInstrumentGroupField, 0x5067, 0x320a, 53, Q, nullptr, "OnRspQryInstrumentGroup"),
		ROW(ReqQryClientMarginCombType, CFTDQorvQryClientMarginCombTypeField, 0x5069, 0x320c, 73, Q, nullptr, "OnRspQryClientMarginCombType"),
		ROW(ReqExecOrderInsert, CFTDQorvInputExecOrderField, 0x506b, 0x3429, 246, D, "ReqExecOrderInsert", "OnRspExecOrderInsert"),
		ROW(ReqExecOrderAction, CFTDQorvInputExecOrderActionField, 0x506d, 0x342a, 140, D, "ReqExecOrderAction", "OnRspExecOrderAction"),
		ROW(ReqSubMarketData, CFTDQorvSpecificInstrumentField, 0x5072, 0x3052, 31, D, "ReqSubMarketData", "OnRspSubMarketData"),
		ROW(ReqUnSubMarketData, CFTDQorvSpecificInstrumentField, 0x5074, 0x3052, 31, D, "ReqUnSubMarketData", "OnRspUnSubMarketData"),
		ROW(ReqQrySystemTime, CFTDQorvReqQrySystemTimeField, 0x5080, 0x3250, 11, Q, nullptr, "OnRspQrySystemTime"),
		ROW(ReqGetMarketTopic, CFTDQorvReqMarketTopicField, 0x5082, 0x3054, 11, D, "ReqGetMarketTopic", "OnRspGetMarketTopic"),
		ROW(ReqGetMarketData, CFTDQorvReqQryMarketDataField, 0x5084, 0x342c, 42, D, "ReqGetMarketData", "OnRspGetMarketData"),
		ROW(ReqQryMarginPrefParam, CFTDQorvReqQryMarginPrefParamField, 0x5086, 0x3440, 104, Q, nullptr, "OnRspQryMarginPrefParam"),
		ROW(ReqDSOfflineInfo, CFTDQorvDSOfflineInfoField, 0x5096, 0x3438, 71, D, "ReqDSOfflineInfo", "OnRspDSOfflineInfo"),
		ROW(ReqQryQuote, CFTDQorvQryQuoteField, 0x5098, 0x3442, 120, Q, nullptr, "OnRspQryQuote"),
	};
}

#undef ROW

// The request-log lines after their 17-character time.
std::vector<std::string> LogLinesAfterTime(const std::string &log)
{
	// A trailing newline adds no empty line: after the last '\n', pos equals log.size() and the
	// loop stops.
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < log.size()) {
		size_t end = log.find('\n', pos);
		if (end == std::string::npos)
			end = log.size();
		std::string line = log.substr(pos, end - pos);
		// The first 17 characters are the time stamp. Example: a 17-character time followed by
		// ",ReqUserLogout,0,[..]" leaves ",ReqUserLogout,0,[..]". Lines of 17 characters or fewer
		// are kept whole.
		lines.push_back(line.size() > 17 ? line.substr(17) : line);
		pos = end + 1;
	}
	return lines;
}

// Adds nothing to CConnectedApiTest; it only gives these tests their own suite name.
class RequestTableTest : public CConnectedApiTest
{
};

} // namespace

// Sends all rows one after another, then checks each package, both sequence numbers, the request
// log, each answer callback and the response log.
TEST_F(RequestTableTest, EveryCommonRowSendsOneFieldOnItsFlowWithItsRequestIdAndLogsAsItsRowSays)
{
	// The response log is opened in the callback handed to Connect, so the last block can read the
	// acknowledgements.
	Connect(OPEN_PROFILE, true, nullptr, [this](CFtdcUserApiImplBase *api) {
		ASSERT_EQ(api->OpenResponseLog(m_Folder.File("response.log").c_str()), 0);
	});
	LogIn();
	std::vector<TRequestRow> rows = CommonPathRows();
	ASSERT_EQ(rows.size(), 41u);
	std::vector<std::string> expectedLog;
	for (size_t i = 0; i < rows.size(); i++) {
		SCOPED_TRACE(rows[i].name);
		// Ids start at 100 and are unique per row, so row i is found again among the received
		// packages by id 100 + i.
		int requestId = 100 + static_cast<int>(i);
		ASSERT_EQ(rows[i].call(Api(), requestId), 0);
		if (rows[i].logName != nullptr)
			expectedLog.push_back(std::string(",") + rows[i].logName + ",0,");
	}
	// The login and every row.
	ASSERT_TRUE(WaitForRequests(1 + rows.size()));
	std::vector<TFrontRequest> received = m_Front.GetRequests();
	std::vector<uint32_t> dialogNumbers;
	std::vector<uint32_t> queryNumbers;
	for (size_t i = 0; i < rows.size(); i++) {
		SCOPED_TRACE(rows[i].name);
		const TFrontRequest *request = nullptr;
		// If several packages carried one id, the last would win; the ids here are unique, so at
		// most one matches.
		for (const TFrontRequest &candidate : received) {
			if (candidate.RequestId == 100 + i)
				request = &candidate;
		}
		ASSERT_NE(request, nullptr);
		EXPECT_EQ(request->TID, rows[i].tid);
		EXPECT_EQ(request->Series, rows[i].series);
		EXPECT_EQ(request->Chain, 'L');
		// The request id is also read raw, as four big-endian bytes at offset 16, so the header
		// word and the parsed RequestId must agree.
		EXPECT_EQ(GetBE(request->Bytes, 16, 4), 100 + i);
		std::vector<TWireField> fields = WireFields(request->Bytes);
		ASSERT_EQ(fields.size(), 1u);
		EXPECT_EQ(fields[0].FieldID, rows[i].fieldID);
		EXPECT_EQ(fields[0].Body.size(), rows[i].packedSize);
		// An all-NUL body shows that the default record was packed as is.
		EXPECT_EQ(fields[0].Body, std::string(rows[i].packedSize, '\0'));
		(rows[i].series == 1 ? dialogNumbers : queryNumbers).push_back(request->SequenceNo);
	}
	// Each flow numbers its requests from 1 (the login was the dialog's first).
	for (size_t i = 0; i < dialogNumbers.size(); i++)
		EXPECT_EQ(dialogNumbers[i], i + 2);
	// Example: ReqQryOrder is the first query row and must carry 1. ReqUserLogout is the first
	// dialog row and carries 2.
	for (size_t i = 0; i < queryNumbers.size(); i++)
		EXPECT_EQ(queryNumbers[i], i + 1);

	// Dialog rows write their line (name, result, the record's dump), queries none; the
	// login none.
	std::vector<std::string> lines = LogLinesAfterTime(RequestLog());
	// Equal counts also prove that query rows and the login wrote no line.
	ASSERT_EQ(lines.size(), expectedLog.size());
	for (size_t i = 0; i < lines.size(); i++) {
		// Only the prefix is fixed. The record's dump follows it, and it must close the line with
		// ']'.
		EXPECT_EQ(lines[i].compare(0, expectedLog[i].size(), expectedLog[i]), 0) << lines[i];
		EXPECT_EQ(lines[i].back(), ']') << lines[i];
	}

	// Every answer comes back to its callback, last, with the request's id; the
	// acknowledgements that carry a record are in the response log.
	for (size_t i = 0; i < rows.size(); i++) {
		// ReqDumpMemDb is the only row without an answer.
		if (rows[i].answer == nullptr)
			continue;
		SCOPED_TRACE(rows[i].name);
		// Example: ReqOrderInsert is row 5, so a call ending ",105,last)" is awaited.
		std::string suffix = "," + std::to_string(100 + i) + ",last)";
		EXPECT_TRUE(WaitFor([&] {
			for (const std::string &call : m_Spi.Calls(rows[i].answer)) {
				if (call.size() >= suffix.size() && call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0)
					return true;
			}
			return false;
		}));
	}
	std::string responses = ReadWholeFile(m_Folder.File("response.log"));
	// The empty order is refused by the front with error 16 and that text, and the response log
	// keeps the refusal as well as the successes.
	for (const char *name : {",OnRspUserLogin,0,,[", ",OnRspUserLogout,0,,[", ",OnRspOrderInsert,16,instrument not found,[",
			 ",OnRspQryInstrument,0,,[", ",OnRspQryTopic,0,,[", ",OnRspQrySystemTime,0,,["})
		EXPECT_NE(responses.find(name), std::string::npos) << name;
}

// Three requests with known contents are compared byte for byte. Hex makes a mismatch print
// readably.
TEST_F(RequestTableTest, GoldenBytes)
{
	Connect();
	LogIn();

	CFTDQorvInputOrderField order;
	snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
	snprintf(order.InvestorID, sizeof(order.InvestorID), "i1");
	snprintf(order.UserID, sizeof(order.UserID), "u1");
	snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
	snprintf(order.UserOrderLocalID, sizeof(order.UserOrderLocalID), "17");
	order.OrderPriceType = '2';
	order.Direction = '0';
	order.OffsetFlag = '0';
	order.HedgeFlag = '1';
	order.LimitPrice = 4000.5;
	order.Volume = 3;
	order.TimeCondition = '3';
	order.VolumeCondition = '1';
	order.MinVolume = 1;
	order.BusinessLocalID = -2;
	// Request id 7 appears in the header as 00 00 00 07.
	ASSERT_EQ(Api()->ReqOrderInsert(&order, 7), 0);

	CFTDQorvQryOrderField query;
	snprintf(query.BrokerID, sizeof(query.BrokerID), "0001");
	snprintf(query.InstrumentID, sizeof(query.InstrumentID), "qv2703");
	// 0x01020304 has four distinct bytes, so a wrong byte order in the id word would show.
	ASSERT_EQ(Api()->ReqQryOrder(&query, 0x01020304), 0);

	CFTDQorvReqUserLogoutField logout;
	snprintf(logout.BrokerID, sizeof(logout.BrokerID), "0001");
	snprintf(logout.UserID, sizeof(logout.UserID), "u1");
	// A negative id is carried as its 32-bit pattern, 0xFFFFFFFF.
	ASSERT_EQ(Api()->ReqUserLogout(&logout, -1), 0);
	// The login plus these three.
	ASSERT_TRUE(WaitForRequests(4));

	// Packed offsets of the order input: BrokerID 0, InvestorID 53, UserID 72,
	// InstrumentID 92, UserOrderLocalID 123, the four flags 144-147, LimitPrice 148,
	// Volume 156, TimeCondition 160, VolumeCondition 170, MinVolume 171,
	// BusinessLocalID 274; 307 bytes.
	CPackedBody orderBody(307);
	orderBody.Text(0, "0001").Text(53, "i1").Text(72, "u1").Text(92, "qv2703").Text(123, "17");
	orderBody.Char(144, '2').Char(145, '0').Char(146, '0').Char(147, '1');
	orderBody.Double(148, 4000.5).Int(156, 3).Char(160, '3').Char(170, '1').Int(171, 1).Int(274, -2);
	std::vector<TFrontRequest> orders = m_Front.GetRequests(0x5020);
	ASSERT_EQ(orders.size(), 1u);
	// Dialog series 1, number 2: the login took the first number on that series.
	EXPECT_EQ(Hex(orders[0].Bytes),
		Hex(FtdcPackage(0x5020, 1, 2, FieldEntry(0x3007, orderBody.Bytes()), 0, 'L', 7)));
	// 00 00 00 07 in the request-id word.
	EXPECT_EQ(orders[0].Bytes.substr(16, 4), std::string("\0\0\0\x07", 4));

	// The order query: BrokerID 0, InstrumentID 88; 140 bytes, on the query series.
	CPackedBody queryBody(140);
	queryBody.Text(0, "0001").Text(88, "qv2703");
	std::vector<TFrontRequest> queries = m_Front.GetRequests(0x5041);
	ASSERT_EQ(queries.size(), 1u);
	EXPECT_EQ(Hex(queries[0].Bytes),
		Hex(FtdcPackage(0x5041, 4, 1, FieldEntry(0x300a, queryBody.Bytes()), 0, 'L', 0x01020304)));

	// The logout with request id -1: BrokerID 0, UserID 11; 27 bytes.
	CPackedBody logoutBody(27);
	logoutBody.Text(0, "0001").Text(11, "u1");
	std::vector<TFrontRequest> logouts = m_Front.GetRequests(0x5003);
	ASSERT_EQ(logouts.size(), 1u);
	EXPECT_EQ(Hex(logouts[0].Bytes),
		Hex(FtdcPackage(0x5003, 1, 3, FieldEntry(0x3003, logoutBody.Bytes()), 0, 'L', 0xFFFFFFFF)));
}

TEST_F(RequestTableTest, SubMarketDataSendsAtMostAHundredIdsThenTheResumePoints)
{
	Connect();
	LogIn();
	// New-only resume on the private topic appears below as SequenceNo -1 in the series-2 point.
	Api()->SubscribePrivateTopic(RESUME_NEW_ONLY);
	std::vector<std::string> ids;
	for (int i = 0; i < 150; i++)
		ids.push_back("inst" + std::to_string(i));
	// An id longer than 30 characters is cut; a null id is empty.
	ids[1] = std::string(35, 'x');
	std::vector<char *> pointers;
	for (std::string &id : ids)
		pointers.push_back(&id[0]);
	// A null id packs as an all-NUL field.
	pointers[2] = nullptr;
	// Of the 150 ids, the front receives only two 0x5072 packages: a 'C' package with the first
	// 100, then the 'L' one.
	ASSERT_EQ(Api()->SubMarketData(pointers.data(), 150), 0);
	ASSERT_TRUE(WaitForRequests(3));

	std::vector<TFrontRequest> packages = m_Front.GetRequests(0x5072);
	ASSERT_EQ(packages.size(), 2u);
	EXPECT_EQ(packages[0].Chain, 'C');
	// SubMarketData takes no request id, so the word is 0.
	EXPECT_EQ(packages[0].RequestId, 0u);
	EXPECT_EQ(packages[0].Series, 1);
	std::vector<TWireField> fields = WireFields(packages[0].Bytes);
	ASSERT_EQ(fields.size(), 100u);
	for (size_t i = 0; i < fields.size(); i++) {
		EXPECT_EQ(fields[i].FieldID, 0x3052);
		ASSERT_EQ(fields[i].Body.size(), 31u);
	}
	// Each field is 31 bytes, at most 30 characters plus a NUL. "inst0" is 5 bytes, so 26 NULs
	// follow.
	EXPECT_EQ(fields[0].Body, std::string("inst0") + std::string(26, '\0'));
	EXPECT_EQ(fields[1].Body, std::string(30, 'x') + std::string(1, '\0'));
	EXPECT_EQ(fields[2].Body, std::string(31, '\0'));
	EXPECT_EQ(fields[99].Body, std::string("inst99") + std::string(25, '\0'));

	// The second package: one resume point per subscriber, in series order.
	EXPECT_EQ(packages[1].Chain, 'L');
	EXPECT_EQ(packages[1].RequestId, 0u);
	std::vector<CFTDQorvDisseminationField> points = packages[1].Records<CFTDQorvDisseminationField>();
	// One point for each of series 1, 2 and 4.
	ASSERT_EQ(points.size(), 3u);
	EXPECT_EQ(points[0].SequenceSeries, 1);
	EXPECT_EQ(points[1].SequenceSeries, 2);
	EXPECT_EQ(points[1].SequenceNo, -1);
	EXPECT_EQ(points[2].SequenceSeries, 4);
	EXPECT_EQ(WireFields(packages[1].Bytes).size(), 3u);
	// Not logged.
	EXPECT_EQ(RequestLog(), "");

	// No ids: an empty 'C' package, then the resume points.
	ASSERT_EQ(Api()->SubMarketData(pointers.data(), 0), 0);
	// Each call gives two packages, so four in all after the second call.
	ASSERT_TRUE(WaitFor([&] { return m_Front.GetRequests(0x5072).size() == 4; }));
	packages = m_Front.GetRequests(0x5072);
	EXPECT_EQ(packages[2].Chain, 'C');
	EXPECT_TRUE(WireFields(packages[2].Bytes).empty());
	EXPECT_EQ(packages[3].Chain, 'L');
	EXPECT_EQ(WireFields(packages[3].Bytes).size(), 3u);

	// A negative count is taken as none, with or without the array.
	ASSERT_EQ(Api()->SubMarketData(pointers.data(), -1), 0);
	ASSERT_EQ(Api()->SubMarketData(nullptr, -3), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Front.GetRequests(0x5072).size() == 8; }));
	packages = m_Front.GetRequests(0x5072);
	// Pairs up each empty 'C' package with the 'L' package of resume points that follows it.
	for (size_t i = 4; i < 8; i += 2) {
		EXPECT_EQ(packages[i].Chain, 'C');
		EXPECT_TRUE(WireFields(packages[i].Bytes).empty());
		EXPECT_EQ(packages[i + 1].Chain, 'L');
		EXPECT_EQ(WireFields(packages[i + 1].Bytes).size(), 3u);
	}
}

TEST_F(RequestTableTest, UnSubMarketDataAndTheMarketDataRequestsWithoutARequestId)
{
	Connect();
	LogIn();
	char first[] = "qv2703";
	char second[] = "zn2704";
	char *ids[] = {first, second};
	ASSERT_EQ(Api()->UnSubMarketData(ids, 2), 0);
	// A null exchange packs as 11 NUL bytes.
	ASSERT_EQ(Api()->ReqMarketTopic(nullptr), 0);
	ASSERT_EQ(Api()->ReqMarketTopic("QFEXTOOLONGEXCHANGE"), 0);
	std::string longId(40, 'y');
	// The 40-character id is cut to 30 in the packed body checked below.
	ASSERT_EQ(Api()->ReqQryMarketData("QFEX", longId.c_str()), 0);
	// The login, one unsubscribe, two topic requests and one market-data request.
	ASSERT_TRUE(WaitForRequests(5));

	std::vector<TFrontRequest> unsubscribe = m_Front.GetRequests(0x5074);
	ASSERT_EQ(unsubscribe.size(), 1u);
	EXPECT_EQ(unsubscribe[0].Chain, 'L');
	EXPECT_EQ(unsubscribe[0].RequestId, 0u);
	std::vector<TWireField> fields = WireFields(unsubscribe[0].Bytes);
	ASSERT_EQ(fields.size(), 2u);
	// "zn2704" is 6 bytes, padded with 25 NULs to 31.
	EXPECT_EQ(fields[1].Body, std::string("zn2704") + std::string(25, '\0'));

	std::vector<TFrontRequest> topics = m_Front.GetRequests(0x5082);
	ASSERT_EQ(topics.size(), 2u);
	EXPECT_EQ(topics[0].RequestId, 0u);
	EXPECT_EQ(topics[0].Chain, 'L');
	EXPECT_EQ(WireFields(topics[0].Bytes)[0].Body, std::string(11, '\0'));
	// At most 10 characters of the exchange.
	EXPECT_EQ(WireFields(topics[1].Bytes)[0].Body, std::string("QFEXTOOLON") + std::string(1, '\0'));

	std::vector<TFrontRequest> data = m_Front.GetRequests(0x5084);
	ASSERT_EQ(data.size(), 1u);
	EXPECT_EQ(data[0].RequestId, 0u);
	CPackedBody body(42);
	// 42 bytes: an 11-byte exchange, then a 31-byte instrument holding the cut 30 'y's.
	body.Text(0, "QFEX").Text(11, std::string(30, 'y'));
	EXPECT_EQ(WireFields(data[0].Bytes)[0].Body, body.Bytes());
	// None of them is logged.
	EXPECT_EQ(RequestLog(), "");

	// A negative count is taken as none: one empty 'L' package.
	ASSERT_EQ(Api()->UnSubMarketData(ids, -5), 0);
	// Each of the two calls sends one empty 'L' package, so three in total.
	ASSERT_EQ(Api()->UnSubMarketData(nullptr, -1), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Front.GetRequests(0x5074).size() == 3; }));
	unsubscribe = m_Front.GetRequests(0x5074);
	for (size_t i = 1; i < 3; i++) {
		EXPECT_EQ(unsubscribe[i].Chain, 'L');
		EXPECT_TRUE(WireFields(unsubscribe[i].Bytes).empty());
	}
}

TEST_F(RequestTableTest, BadArgumentsSendNothing)
{
	Connect();
	LogIn();
	// A null record: -1, no package, no line.
	EXPECT_EQ(Api()->ReqOrderInsert(nullptr, 1), -1);
	EXPECT_EQ(Api()->ReqQryOrder(nullptr, 2), -1);
	EXPECT_EQ(Api()->ReqDSOfflineInfo(nullptr, 3), -1);
	EXPECT_EQ(Api()->ReqUserLogin(nullptr, 4), -1);
	EXPECT_EQ(Api()->ReqQueryUserLogin(nullptr, 5), -1);
	// Ids announced without their array: 0 and nothing sent.
	EXPECT_EQ(Api()->SubMarketData(nullptr, 3), 0);
	EXPECT_EQ(Api()->UnSubMarketData(nullptr, 1), 0);
	// The marker is checked below as the second package and the only log line. So no refused call
	// sent a package before it.
	SendMarker();
	std::vector<TFrontRequest> received = m_Front.GetRequests();
	// The login and the marker only.
	ASSERT_EQ(received.size(), 2u);
	EXPECT_EQ(received[1].TID, 0x5003u);
	std::vector<std::string> lines = LogLinesAfterTime(RequestLog());
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].compare(0, 18, ",ReqUserLogout,0,["), 0);
}

TEST_F(RequestTableTest, WithoutASessionRequestsFailAndTheSpecialOnesStillReturnZero)
{
	// Never connected: every common row gives -1 and dialog rows still log it.
	m_Api.reset(new CUserApiHolder(m_Folder.FlowPath(), OPEN_PROFILE));
	// The api was never connected, but its request log is still open.
	ASSERT_EQ(Api()->OpenRequestLog(m_Folder.File("request.log").c_str()), 0);
	std::vector<TRequestRow> rows = CommonPathRows();
	size_t logged = 0;
	for (const TRequestRow &row : rows) {
		// Every common row fails with -1 when there is no session.
		EXPECT_EQ(row.call(Api(), 1), -1) << row.name;
		logged += row.logName != nullptr ? 1 : 0;
	}
	std::vector<std::string> lines = LogLinesAfterTime(RequestLog());
	ASSERT_EQ(lines.size(), logged);
	// ReqUserLogout is the first row, and its line records the -1 result.
	EXPECT_EQ(lines[0].compare(0, 18, ",ReqUserLogout,-1,"), 0) << lines[0];
	char id[] = "qv2703";
	char *ids[] = {id};
	// These four return 0 even without a session.
	EXPECT_EQ(Api()->SubMarketData(ids, 1), 0);
	EXPECT_EQ(Api()->UnSubMarketData(ids, 1), 0);
	EXPECT_EQ(Api()->ReqMarketTopic("QFEX"), 0);
	EXPECT_EQ(Api()->ReqQryMarketData("QFEX", "qv2703"), 0);
	// None of the four added a line to the request log.
	EXPECT_EQ(LogLinesAfterTime(RequestLog()).size(), logged);
}

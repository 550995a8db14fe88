// The response dispatch of the user API object: each handler shape on a few TIDs (the
// callbacks, their arguments and order, and the response-log lines with where they
// fall relative to the callbacks), the edge cases of the last flag, the RspInfo and
// missing records, TIDs that have no handler, and both logs byte for byte with the
// reactor clock held at a fixed second.
#include <atomic>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/RequestTestSupport.h"

using namespace zelvo_zrk;

namespace {

enum TShape
{
	RESPONSE,
	RSPINFO_ONLY,
	NOTIFICATION,
	ERR_NOTIFICATION
};

// Marks a record so that each of a package's records can be told apart: its first text
// member holds "r<i>", or its first number i.
template <class T>
T Marked(int i)
{
	T record;
	const CFieldDescribe *describe = GetFtdDescribe<T>();
	const TMemberDesc *member = describe->GetMemberDesc(0);
	char *at = reinterpret_cast<char *>(&record) + member->nStructOffset;
	if (member->nType == FT_BYTE && member->nSize > 3)
		snprintf(at, static_cast<size_t>(member->nSize), "r%d", i);
	else if (member->nType == FT_DWORD)
		memcpy(at, &i, sizeof(i));
	return record;
}

struct TShapeRow
{
	uint32_t tid;
	const char *callback;
	TShape shape;
	std::function<void(CTestPackage &, int)> add;
	std::function<std::string(int)> dump;
};

template <class T>
TShapeRow Row(uint32_t tid, const char *callback, TShape shape)
{
	return TShapeRow{tid, callback, shape, [](CTestPackage &package, int i) { package.Add(Marked<T>(i)); },
		[](int i) { return DumpText(Marked<T>(i)); }};
}

std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(pos, end - pos));
		pos = end + 1;
	}
	return lines;
}

// The started object, its response log read as lines.
class ResponseDispatchTest : public CStartedApiTest
{
protected:
	std::vector<std::string> LogLines() { return Lines(Log()); }
	void Dispatch(CTestPackage &package, unsigned short series = 2) { Api()->DispatchPackage(&package, series); }

	// The lines of the log from the n-th on.
	std::vector<std::string> LinesFrom(size_t first)
	{
		std::vector<std::string> lines = LogLines();
		return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end());
	}
};

} // namespace

TEST_F(ResponseDispatchTest, EachShapeCallsAndLogsInItsOrder)
{
	const std::vector<TShapeRow> rows = {
		Row<CFTDQorvOrderField>(0x5042, "OnRspQryOrder", RESPONSE),
		Row<CFTDQorvInputOrderField>(0x5021, "OnRspOrderInsert", RESPONSE),
		Row<CFTDQorvInvestorFeeField>(0x5060, "OnRspQryInvestorFee", RESPONSE),
		Row<CFTDQorvRtnQuoteField>(0x5099, "OnRspQryQuote", RESPONSE),
		Row<CFTDQorvSpecificInstrumentField>(0x5073, "OnRspSubMarketData", RESPONSE),
		Row<CFTDQorvRspInfoField>(0x5000, "OnRspError", RSPINFO_ONLY),
		Row<CFTDQorvRspInfoField>(0x5094, "OnRspDSProxySubmitInfo", RSPINFO_ONLY),
		Row<CFTDQorvRspInfoField>(0x5097, "OnRspDSOfflineInfo", RSPINFO_ONLY),
		Row<CFTDQorvOrderField>(0x5033, "OnRtnOrder", NOTIFICATION),
		Row<CFTDQorvTradeField>(0x5032, "OnRtnTrade", NOTIFICATION),
		Row<CFTDQorvSyncMoneyTransferField>(0x7003, "OnRtnTransferMoney", NOTIFICATION),
		Row<CFTDQorvDepthMarketDataField>(0x5071, "OnRtnDepthMarketData", NOTIFICATION),
		Row<CFTDQorvInputOrderField>(0x5034, "OnErrRtnOrderInsert", ERR_NOTIFICATION),
		Row<CFTDQorvQuoteActionField>(0x503a, "OnErrRtnQuoteAction", ERR_NOTIFICATION),
		Row<CFTDQorvInputExecOrderField>(0x7001, "OnErrRtnExecOrderInsert", ERR_NOTIFICATION),
	};
	const std::string time = CFixedReactorTime::Text();
	for (const TShapeRow &row : rows) {
		SCOPED_TRACE(row.callback);
		m_Spi.Clear();
		size_t firstLine = LogLines().size();
		// How many of this package's lines are in the log when each callback runs.
		std::vector<size_t> linesAtCall;
		m_Spi.OnCall(row.callback, [&] { linesAtCall.push_back(LogLines().size() - firstLine); });

		CTestPackage package(row.tid, FTDC_CHAIN_LAST, 2, 42);
		package.SetRequestId(7);
		package.Add(RspInfo(5, "refused"));
		if (row.shape != RSPINFO_ONLY) {
			for (int i = 1; i <= 3; i++)
				row.add(package, i);
		}
		Dispatch(package, 2);

		std::string name = row.callback;
		std::vector<std::string> calls;
		std::vector<std::string> lines;
		switch (row.shape) {
		case RESPONSE:
			for (int i = 1; i <= 3; i++) {
				calls.push_back(name + "(" + row.dump(i) + ",5:refused,7," + (i == 3 ? "last" : "more") + ")");
				lines.push_back(time + "," + name + ",5,refused," + row.dump(i));
			}
			// Each line follows its call.
			EXPECT_EQ(linesAtCall, (std::vector<size_t>{0, 1, 2}));
			break;
		case RSPINFO_ONLY:
			calls.push_back(name + "(5:refused,7,last)");
			EXPECT_EQ(linesAtCall, (std::vector<size_t>{0}));
			break;
		case NOTIFICATION:
		case ERR_NOTIFICATION:
			calls.push_back("OnPackageStart(2,42)");
			for (int i = 1; i <= 3; i++) {
				bool error = row.shape == ERR_NOTIFICATION;
				calls.push_back(name + "(" + row.dump(i) + (error ? ",5:refused" : "") + ")");
				lines.push_back(time + "," + name + "," + (error ? "5,refused," : "") + row.dump(i));
			}
			calls.push_back("OnPackageEnd(2,42)");
			// Each line comes before its call.
			EXPECT_EQ(linesAtCall, (std::vector<size_t>{1, 2, 3}));
			break;
		}
		EXPECT_EQ(m_Spi.Calls(), calls);
		EXPECT_EQ(LinesFrom(firstLine), lines);
	}
}

TEST_F(ResponseDispatchTest, TheLastFlagAndTheRspInfo)
{
	struct TCase
	{
		const char *name;
		uint8_t chain;
		// Fields of the package in order: 'r' a record, 'i' an RspInfo.
		const char *fields;
		std::vector<std::string> flags;
		const char *rspInfo;
	};
	const TCase cases[] = {
		{"last package", 'L', "rrr", {"last"}, "null"},
		{"a package with more to follow", 'C', "rrr", {"more"}, "null"},
		{"any other chain value means more", 'X', "rr", {"more"}, "null"},
		{"RspInfo after the last record", 'L', "rrri", {"last"}, "1:first"},
		{"three RspInfos: the first counts", 'L', "irirri", {"last"}, "1:first"},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		m_Spi.Clear();
		size_t firstLine = LogLines().size();
		CTestPackage package(0x5042, c.chain);
		package.SetRequestId(3);
		int records = 0;
		int infos = 0;
		for (const char *f = c.fields; *f != '\0'; f++) {
			if (*f == 'r') {
				package.Add(Marked<CFTDQorvOrderField>(++records));
			} else {
				infos++;
				package.Add(RspInfo(infos, infos == 1 ? "first" : "other"));
			}
		}
		Dispatch(package, 4);
		std::vector<std::string> calls = m_Spi.Calls();
		ASSERT_EQ(calls.size(), static_cast<size_t>(records));
		for (int i = 1; i <= records; i++) {
			std::string flag = i == records && c.flags[0] == "last" ? "last" : "more";
			EXPECT_EQ(calls[static_cast<size_t>(i - 1)], "OnRspQryOrder(" + DumpText(Marked<CFTDQorvOrderField>(i)) +
															   "," + c.rspInfo + ",3," + flag + ")");
		}
		// Without an RspInfo a line carries ",," in its place.
		std::vector<std::string> lines = LinesFrom(firstLine);
		ASSERT_EQ(lines.size(), static_cast<size_t>(records));
		std::string part = std::string(c.rspInfo) == "null" ? ",," : "1,first,";
		EXPECT_EQ(lines[0], std::string(CFixedReactorTime::Text()) + ",OnRspQryOrder," + part +
								DumpText(Marked<CFTDQorvOrderField>(1)));
	}
}

TEST_F(ResponseDispatchTest, PackagesWithoutARecordOfTheirType)
{
	size_t firstLine = LogLines().size();
	// A response: one call with a null record and last true, even with chain 'C'.
	CTestPackage response(0x5042, FTDC_CHAIN_CONTINUE);
	response.SetRequestId(9);
	response.Add(RspInfo(0, ""));
	response.Add(Marked<CFTDQorvTradeField>(1));
	Dispatch(response);
	CTestPackage bare(0x5044, FTDC_CHAIN_CONTINUE);
	bare.SetRequestId(10);
	Dispatch(bare);
	// An error notification: the null call between the brackets; a notification: the
	// brackets alone.
	CTestPackage error(0x5034, FTDC_CHAIN_LAST, 2, 5);
	error.Add(RspInfo(8, "no order"));
	Dispatch(error, 2);
	CTestPackage notice(0x5033, FTDC_CHAIN_LAST, 2, 6);
	Dispatch(notice, 2);
	EXPECT_EQ(m_Spi.Calls(), (std::vector<std::string>{
								 "OnRspQryOrder(null,0:,9,last)",
								 "OnRspQryTrade(null,null,10,last)",
								 "OnPackageStart(2,5)",
								 "OnErrRtnOrderInsert(null,8:no order)",
								 "OnPackageEnd(2,5)",
								 "OnPackageStart(2,6)",
								 "OnPackageEnd(2,6)",
							 }));
	// None of the null-record calls writes a line.
	EXPECT_EQ(LogLines().size(), firstLine);
}

TEST_F(ResponseDispatchTest, WithoutACallbackObjectEveryLineIsStillWritten)
{
	Api()->RegisterSpi(nullptr);
	size_t firstLine = LogLines().size();
	CTestPackage response(0x504e);
	for (int i = 1; i <= 10; i++)
		response.Add(Marked<CFTDQorvRspExchangeField>(i));
	Dispatch(response);
	CTestPackage notice(0x5033);
	notice.Add(Marked<CFTDQorvOrderField>(11));
	Dispatch(notice);
	CTestPackage error(0x5000);
	error.Add(RspInfo(1, "x"));
	Dispatch(error);
	std::vector<std::string> lines = LinesFrom(firstLine);
	ASSERT_EQ(lines.size(), 11u);
	EXPECT_EQ(lines[9], std::string(CFixedReactorTime::Text()) + ",OnRspQryExchange,,," +
							DumpText(Marked<CFTDQorvRspExchangeField>(10)));
	EXPECT_EQ(lines[10], std::string(CFixedReactorTime::Text()) + ",OnRtnOrder," +
							 DumpText(Marked<CFTDQorvOrderField>(11)));
	EXPECT_TRUE(m_Spi.Calls().empty());
}

TEST_F(ResponseDispatchTest, TidsWithoutAHandlerAreDroppedWithoutATrace)
{
	size_t firstLine = LogLines().size();
	for (uint32_t tid : {0x5020u, 0x5041u, 0x5095u, 0x1234u, 0x5092u, 0u, 0xFFFFFFFFu}) {
		CTestPackage package(tid);
		package.Add(RspInfo(1, "x"));
		package.Add(Marked<CFTDQorvOrderField>(1));
		Dispatch(package);
	}
	EXPECT_TRUE(m_Spi.Calls().empty());
	EXPECT_EQ(LogLines().size(), firstLine);
}

TEST_F(ResponseDispatchTest, DepthMarketData)
{
	size_t firstLine = LogLines().size();
	// Full depth market data is logged; on a series without a subscriber it names its
	// topic in the low 16 bits of the request id.
	CTestPackage full(0x5071, FTDC_CHAIN_LAST, 0, 3);
	full.SetRequestId(0xABCD1001);
	full.Add(Marked<CFTDQorvDepthMarketDataField>(1));
	Api()->HandleResponse(&full, nullptr);
	// Incremental data is merged and passed on, never logged.
	CTestPackage update(0x5070, FTDC_CHAIN_LAST, 0x1001, 4);
	CFTDQorvMarketDataUpdateTimeField updateTime;
	snprintf(updateTime.InstrumentID, sizeof(updateTime.InstrumentID), "qv2703");
	update.Add(updateTime);
	Dispatch(update, 0x1001);
	std::vector<std::string> calls = m_Spi.Calls();
	ASSERT_EQ(calls.size(), 6u);
	EXPECT_EQ(calls[0], "OnPackageStart(4097,3)");
	EXPECT_EQ(calls[3], "OnPackageStart(4097,4)");
	EXPECT_EQ(calls[4].compare(0, 21, "OnRtnDepthMarketData("), 0);
	std::vector<std::string> lines = LinesFrom(firstLine);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0], std::string(CFixedReactorTime::Text()) + ",OnRtnDepthMarketData," +
							DumpText(Marked<CFTDQorvDepthMarketDataField>(1)));
}

TEST_F(ResponseDispatchTest, AnUpdateWithAnEmptyInstrumentIdIsMergedAndDeliveredLikeAnyOther)
{
	for (int sequenceNo : {7, 8}) {
		m_Spi.Clear();
		CTestPackage update(0x5070, FTDC_CHAIN_LAST, 0x1001, static_cast<unsigned>(sequenceNo));
		CFTDQorvMarketDataUpdateTimeField updateTime; // InstrumentID left empty
		snprintf(updateTime.UpdateTime, sizeof(updateTime.UpdateTime), "10:00:0%d", sequenceNo);
		update.Add(updateTime);
		Dispatch(update, 0x1001);
		std::vector<std::string> calls = m_Spi.Calls();
		ASSERT_EQ(calls.size(), 3u) << "sequence " << sequenceNo;
		EXPECT_EQ(calls[0], "OnPackageStart(4097," + std::to_string(sequenceNo) + ")");
		EXPECT_EQ(calls[1].compare(0, 21, "OnRtnDepthMarketData("), 0);
		EXPECT_NE(calls[1].find("10:00:0" + std::to_string(sequenceNo)), std::string::npos) << calls[1];
		EXPECT_EQ(calls[2], "OnPackageEnd(4097," + std::to_string(sequenceNo) + ")");
	}
}

TEST_F(ResponseDispatchTest, ServerTextsAreReadWithinTheirMembersAndPasswordsAreBlank)
{
	size_t firstLine = LogLines().size();
	// An ErrorMsg and a text member that fill their members without a NUL.
	CTestPackage response(0x5058);
	response.SetRequestId(2);
	CFTDQorvRspInfoField rspInfo;
	rspInfo.ErrorID = -7;
	memset(rspInfo.ErrorMsg, 'E', sizeof(rspInfo.ErrorMsg));
	response.Add(rspInfo);
	CFTDQorvUserField user;
	snprintf(user.BrokerID, sizeof(user.BrokerID), "0001");
	memset(user.UserID, 'U', sizeof(user.UserID));
	snprintf(user.Password, sizeof(user.Password), "server-password");
	user.IsActive = '1';
	snprintf(user.UserName, sizeof(user.UserName), "name");
	response.Add(user);
	Dispatch(response);

	CTestPackage password(0x5006);
	CFTDQorvUserPasswordUpdateField update;
	snprintf(update.BrokerID, sizeof(update.BrokerID), "0001");
	snprintf(update.UserID, sizeof(update.UserID), "u1");
	snprintf(update.OldPassword, sizeof(update.OldPassword), "old");
	snprintf(update.NewPassword, sizeof(update.NewPassword), "new");
	password.Add(update);
	Dispatch(password);

	CTestPackage transfer(0x502f);
	CFTDAPIQorvTransferMoneyField money;
	snprintf(money.BrokerID, sizeof(money.BrokerID), "0001");
	snprintf(money.UserID, sizeof(money.UserID), "u1");
	snprintf(money.InvestorID, sizeof(money.InvestorID), "i1");
	money.Amount = 100.5;
	money.AmountDirection = '1';
	snprintf(money.BankPasswd, sizeof(money.BankPasswd), "bank");
	snprintf(money.AccountPasswd, sizeof(money.AccountPasswd), "account");
	transfer.Add(money);
	Dispatch(transfer);

	const std::string time = CFixedReactorTime::Text();
	EXPECT_EQ(LinesFrom(firstLine),
		(std::vector<std::string>{
			time + ",OnRspQryUser,-7," + std::string(81, 'E') + ",[CFTDQorvUserField,BrokerID,0001,UserID," +
				std::string(16, 'U') +
				",Password,,IsActive,1,UserName,name,UserType,,Department,,GrantFuncSet,,SetUserID,,CommandDate,,"
				"CommandTime,]",
			time + ",OnRspUserPasswordUpdate,,,[CFTDQorvUserPasswordUpdateField,BrokerID,0001,UserID,u1,"
				   "OldPassword,,NewPassword,]",
			time + ",OnRspTransferMoney,,,[CFTDAPIQorvTransferMoneyField,BrokerID,0001,UserID,u1,InvestorID,i1,"
				   "Amount,100.500000,,AmountDirection,1,UserOrderLocalID,,BankID,,BankPasswd,,AccountPasswd,,"
				   "Currency,,SerialNo,]",
		}));
	// The callback still gets the record as it came.
	EXPECT_NE(m_Spi.Calls()[0].find("Password,,"), std::string::npos);
}

TEST_F(ResponseDispatchTest, TheRequestLogByteForByte)
{
	// Not connected: every dialog request fails with -1 and is logged with it.
	ASSERT_EQ(Api()->OpenRequestLog(m_Folder.File("request.log").c_str()), 0);
	CFTDQorvUserPasswordUpdateField update;
	snprintf(update.BrokerID, sizeof(update.BrokerID), "0001");
	snprintf(update.UserID, sizeof(update.UserID), "u1");
	snprintf(update.OldPassword, sizeof(update.OldPassword), "old-secret");
	snprintf(update.NewPassword, sizeof(update.NewPassword), "new-secret");
	EXPECT_EQ(Api()->ReqUserPasswordUpdate(&update, 1), -1);
	CFTDAPIQorvTransferMoneyField money;
	snprintf(money.BrokerID, sizeof(money.BrokerID), "0001");
	snprintf(money.UserID, sizeof(money.UserID), "u1");
	money.Amount = 2.25;
	snprintf(money.BankPasswd, sizeof(money.BankPasswd), "bank-secret");
	snprintf(money.AccountPasswd, sizeof(money.AccountPasswd), "account-secret");
	EXPECT_EQ(Api()->ReqTransferMoney(&money, 2), -1);
	CFTDQorvReqUserLogoutField logout;
	snprintf(logout.BrokerID, sizeof(logout.BrokerID), "0001");
	// A caller's text that fills its member without a NUL is written within it.
	memset(logout.UserID, 'u', sizeof(logout.UserID));
	EXPECT_EQ(Api()->ReqUserLogout(&logout, 3), -1);
	// The login is never logged, its password with it.
	CFTDQorvReqUserLoginField login = TestLogin("u1", "login-secret");
	EXPECT_EQ(Api()->ReqUserLogin(&login, 4), -1);

	std::string log = ReadWholeFile(m_Folder.File("request.log"));
	EXPECT_EQ(log, std::string("20261214 09:30:05,ReqUserPasswordUpdate,-1,[CFTDQorvUserPasswordUpdateField,"
							   "BrokerID,0001,UserID,u1,OldPassword,,NewPassword,]\n"
							   "20261214 09:30:05,ReqTransferMoney,-1,[CFTDAPIQorvTransferMoneyField,BrokerID,0001,"
							   "UserID,u1,InvestorID,,Amount,2.250000,,AmountDirection,,UserOrderLocalID,,BankID,,"
							   "BankPasswd,,AccountPasswd,,Currency,,SerialNo,]\n"
							   "20261214 09:30:05,ReqUserLogout,-1,[CFTDQorvReqUserLogoutField,BrokerID,0001,UserID,") +
						std::string(16, 'u') + "]\n");
	EXPECT_EQ(log.find("secret"), std::string::npos);
	// Both logs are the user's alone.
	for (const std::string &path : {m_Folder.File("request.log"), LogPath()}) {
		struct stat info;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
	}
}

TEST_F(ResponseDispatchTest, ALogOpenedInACallbackTakesTheLinesWrittenFromThenOn)
{
	// An application moves its log from a callback (to the new trading day's file, say),
	// then opens a file of its own. The old file is closed at once; every line of the
	// package goes whole to the log open when it is written, none to the application's
	// file.
	struct TRow
	{
		uint32_t tid;
		const char *callback;
		// Lines of the package in the old log and in the new one: a response's line
		// follows its callback, a notification's precedes it.
		size_t oldLines;
		size_t newLines;
	};
	const std::vector<TRow> rows = {
		{0x5021, "OnRspOrderInsert", 0, 3},
		{0x5033, "OnRtnOrder", 1, 2},
		{0x5034, "OnErrRtnOrderInsert", 1, 2},
	};
	for (size_t r = 0; r < rows.size(); r++) {
		const TRow &row = rows[r];
		SCOPED_TRACE(row.callback);
		ASSERT_EQ(Api()->OpenResponseLog(LogPath().c_str()), 0);
		size_t before = LogLines().size();
		std::string moved = m_Folder.File("moved" + std::to_string(r) + ".log");
		std::string own = m_Folder.File("own" + std::to_string(r) + ".txt");
		FILE *ownFile = nullptr;
		m_Spi.OnCall(row.callback, [&] {
			if (ownFile != nullptr)
				return;
			EXPECT_EQ(Api()->OpenResponseLog(moved.c_str()), 0);
			ownFile = fopen(own.c_str(), "w");
		});
		CTestPackage package(row.tid, FTDC_CHAIN_LAST, 2, 42);
		package.Add(RspInfo(0, "ok"));
		for (int i = 1; i <= 3; i++) {
			if (row.tid == 0x5033)
				package.Add(Marked<CFTDQorvOrderField>(i));
			else
				package.Add(Marked<CFTDQorvInputOrderField>(i));
		}
		Dispatch(package);
		ASSERT_NE(ownFile, nullptr);
		fclose(ownFile);
		EXPECT_EQ(LogLines().size() - before, row.oldLines);
		std::vector<std::string> newLines = Lines(ReadWholeFile(moved));
		ASSERT_EQ(newLines.size(), row.newLines);
		for (const std::string &line : newLines)
			EXPECT_EQ(line.find(std::string(CFixedReactorTime::Text()) + "," + row.callback + ","), 0u) << line;
		EXPECT_EQ(ReadWholeFile(own), "");
	}
}

TEST_F(ResponseDispatchTest, LogsOpenedOnAnotherThreadWhileLinesAreWritten)
{
	// One thread keeps moving both logs between two files while the reactor's side
	// writes response lines and the application's requests write request lines: every
	// line lands whole in one of the files.
	const int MIN_LINES = 300;
	const int MIN_MOVES = 50;
	const std::string requestLogs[] = {m_Folder.File("request-a.log"), m_Folder.File("request-b.log")};
	const std::string responseLogs[] = {m_Folder.File("response-a.log"), m_Folder.File("response-b.log")};
	ASSERT_EQ(Api()->OpenRequestLog(requestLogs[0].c_str()), 0);
	ASSERT_EQ(Api()->OpenResponseLog(responseLogs[0].c_str()), 0);
	std::atomic<bool> done{false};
	std::atomic<int> moves{0};
	std::thread mover([&] {
		for (int i = 1; !done.load(); i++) {
			EXPECT_EQ(Api()->OpenRequestLog(requestLogs[i % 2].c_str()), 0);
			EXPECT_EQ(Api()->OpenResponseLog(responseLogs[i % 2].c_str()), 0);
			moves.fetch_add(1);
		}
	});
	CFTDQorvReqUserLogoutField logout;
	snprintf(logout.BrokerID, sizeof(logout.BrokerID), "0001");
	int written = 0;
	for (; written < MIN_LINES || moves.load() < MIN_MOVES; written++) {
		CTestPackage package(0x5033, FTDC_CHAIN_LAST, 2, static_cast<uint32_t>(written + 1));
		package.Add(Marked<CFTDQorvOrderField>(written));
		Dispatch(package);
		EXPECT_EQ(Api()->ReqUserLogout(&logout, written), -1);
	}
	done.store(true);
	mover.join();
	auto linesOf = [](const std::string(&paths)[2]) {
		std::vector<std::string> lines;
		for (const std::string &path : paths) {
			for (const std::string &line : Lines(ReadWholeFile(path)))
				lines.push_back(line);
		}
		return lines;
	};
	std::vector<std::string> responses = linesOf(responseLogs);
	std::vector<std::string> requests = linesOf(requestLogs);
	ASSERT_EQ(responses.size(), static_cast<size_t>(written));
	ASSERT_EQ(requests.size(), static_cast<size_t>(written));
	const std::string time = CFixedReactorTime::Text();
	for (const std::string &line : responses)
		EXPECT_EQ(line.rfind(time + ",OnRtnOrder,[CFTDQorvOrderField,", 0), 0u) << line;
	for (const std::string &line : requests)
		EXPECT_EQ(line, time + ",ReqUserLogout,-1,[CFTDQorvReqUserLogoutField,BrokerID,0001,UserID,]");
}

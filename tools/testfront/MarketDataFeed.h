// The test front's market data: what a market-data front does for the market-data API.
// Every test front has one feed (CTestFront::GetMarketDataFeed), the only answerer of the
// market-data requests.
//
//   - It answers the market-data requests: an instrument subscription (0x5072: the
//     instruments come in packages with chain 'C', the last package, chain 'L', carries
//     the client's dissemination list) with one 0x5073 answer per instrument, an
//     unsubscription (0x5074) with one 0x5075 per instrument, a topic request (0x5082)
//     with the market-data topic (0x5083), and a snapshot request (0x5084) with the
//     instrument's depth market data (0x5085), or an error when it has none.
//   - It keeps one complete depth-market-data record per instrument, a whole book: five
//     bid levels strictly below five ask levels, a tick or two apart. An instrument the
//     trading desk lists (TradingAnswers.h) is quoted at the desk's prices: it starts at
//     the desk's pre-settlement price, moves in the desk's tick inside the desk's day's
//     limits, and the desk's best bid and ask follow the feed's level 1 (one market).
//     Any other instrument starts at a price of its own (AddInstrument, or one of its own
//     for a subscribed instrument the feed does not know yet) and is not traded.
//   - A subscription is answered, then each instrument it names new to the session goes
//     out whole (0x5071) on the market-data topic, and each instrument it names as an
//     incremental package (0x5070) carrying every group, so that the record a client
//     builds from the incremental packages is whole from the answer on. The topic is
//     published to the session from where its dissemination list asks when the login
//     did not already. What the topic held before the answer goes out before it.
//   - Tick moves every instrument one step: the whole ladder moves and its volumes
//     change, most steps trade (the last match; the day's highest and lowest follow the
//     last price). The change goes out as an incremental package (0x5070) with the update
//     time and every group whose members changed since the instrument's last package
//     (the first package of an instrument, and every tenth step, carry every group, for
//     clients that read the topic without subscribing), and, once a multicast group is
//     open, each instrument's whole record (0x5071) to the group.
//
// The market-data topic is a topic of the front like any other (CTestFront::Publish): every
// session that asks for it receives every instrument's data in one numbered sequence, so
// a client resumes it like any topic; the front does not filter it by subscription. A
// full record carries its topic in the low 16 bits of the header's request id, as on the
// multicast group, where the request id is the only place that names the topic.
//
// Each answer first looks for an error the test scripted (CTestFront::ScriptError): then
// the request is answered with that RspInfo (the instruments of a subscription or
// unsubscription echoed, the topic request's exchange with topic 0, no snapshot) and
// changes nothing.
//
// Packages of any TID and any mix of fields can be published on a topic or sent to the
// group for tests (CPackageSpec). Everything runs on the front's thread: the operations
// may be called from any thread and have taken effect when they return.
#ifndef QORV_TEST_FRONT_MARKET_DATA_FEED_H
#define QORV_TEST_FRONT_MARKET_DATA_FEED_H

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QorvFtdcUserApiStruct.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "testfront/TestFront.h"

namespace zelvo_zrk {
class CMulticastSessionExtend;
}

namespace qorv_testfront {

// The market-data topic a feed publishes on unless told otherwise.
const int DEFAULT_MARKET_DATA_TOPIC = 100;

// One package to publish or send: its TID, request id and fields in order (any types,
// repeats allowed, the catalogue is not checked).
class CPackageSpec
{
public:
	explicit CPackageSpec(uint32_t tid, uint32_t requestId = 0) : m_nTid(tid), m_nRequestId(requestId) {}

	template <class T>
	CPackageSpec &Add(const T &record)
	{
		m_Fields.push_back({zelvo_zrk::GetFtdDescribe<T>(), std::string(reinterpret_cast<const char *>(&record),
																  sizeof(T))});
		return *this;
	}
	uint32_t GetTid() const { return m_nTid; }
	// Chain 'L', the request id, the fields packed in order; false when they do not fit.
	bool Build(zelvo_zrk::CFTDCPackage *package) const;

private:
	struct TField
	{
		const zelvo_zrk::CFieldDescribe *Describe;
		std::string Record;
	};
	uint32_t m_nTid;
	uint32_t m_nRequestId;
	std::vector<TField> m_Fields;
};

// An incremental market-data package (0x5070): the update-time field first, then the
// groups added.
class CMarketDataUpdate : public CPackageSpec
{
public:
	CMarketDataUpdate(const char *instrumentId, const char *updateTime = "09:30:00", int millisec = 0,
		const char *actionDay = "20261214");
	// A package without the update-time field.
	CMarketDataUpdate() : CPackageSpec(zelvo_zrk::TID_RtnMarketData) {}
};

class CMarketDataFeed
{
public:
	// Made by the front, whose market-data requests it answers from then on, with the
	// topic's id in its topic answers and its full records.
	explicit CMarketDataFeed(CTestFront *front, int topicId = DEFAULT_MARKET_DATA_TOPIC);
	// Closes the multicast group (the front's reactor is still there).
	~CMarketDataFeed();
	CMarketDataFeed(const CMarketDataFeed &) = delete;
	CMarketDataFeed &operator=(const CMarketDataFeed &) = delete;

	// The market-data topic: named in the topic answers, carried by the full records,
	// published on by Tick and by new subscriptions.
	int GetTopicID();
	void SetTopicID(int topicId);

	// Adds an instrument (or restarts it) at a price: a whole record with the front's
	// trading day, the day's prices and five levels a tick apart around the price. An
	// instrument the trading desk lists starts at the desk's pre-settlement price instead.
	void AddInstrument(const char *instrumentId, double price);
	// The feed's record of the instrument; false when it has none.
	bool GetRecord(const char *instrumentId, CFTDQorvDepthMarketDataField *record);
	// The instruments the feed knows, in order.
	std::vector<std::string> GetInstruments();
	// The instruments the sessions have subscribed and not unsubscribed.
	std::set<std::string> GetSubscribed();

	// Appends one full depth-market-data package (0x5071) holding the records to the
	// topic, the request id naming the topic.
	void PublishFull(uint16_t series, const std::vector<CFTDQorvDepthMarketDataField> &records);
	// Appends any package to the topic.
	void PublishPackage(uint16_t series, const CPackageSpec &content);

	// Opens the sending side of a multicast group ("multi://<local prefix>@<group>:<port>",
	// or "udp://host:port"): packages go to the port the receivers listen on. With a
	// cycle above 0 a heartbeat goes out every cycle. False (and nothing opened) when the
	// framework refuses the location.
	bool OpenMulticast(const char *location, int heartbeatCycleMs = 0);
	void CloseMulticast();
	// Sends one datagram to the group: a full package (request id naming the topic), any
	// package. False when no group is open or the package cannot be sent.
	bool SendFull(uint16_t topic, const std::vector<CFTDQorvDepthMarketDataField> &records);
	bool SendPackage(const CPackageSpec &content);

	// One step of every instrument (see above). The update time is the wall clock's.
	void Tick();
	// The steps so far.
	int GetTickCount();

private:
	// How an instrument moves, and what its last incremental package left in a client's
	// record.
	struct TQuote
	{
		double Tick = 0;
		int Multiple = 0;
		// Listed by the trading desk: its book follows the feed's.
		bool Listed = false;
		uint32_t Random = 0;
		CFTDQorvDepthMarketDataField Sent;
	};
	struct TSession
	{
		std::vector<CFTDQorvSpecificInstrumentField> Pending;
		std::set<std::string> Subscribed;
	};

	void Install();
	// Gathers the instruments of a subscription or unsubscription into the session's
	// pending list; at the request's last package hands them over, with a pointer to each
	// for the answer (false before it).
	bool CollectInstruments(TSession *state, zelvo_zrk::CFTDCPackage *request,
		std::vector<CFTDQorvSpecificInstrumentField> *instruments, std::vector<const void *> *records);
	void AnswerSubscribe(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	void AnswerUnsubscribe(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	void AnswerTopic(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	void AnswerSnapshot(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	// The topics of a subscription's dissemination list that the session does not
	// publish yet, from where the list asks (front thread).
	void PublishListedTopics(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	CFTDQorvDepthMarketDataField *Find(const std::string &instrumentId);
	void AddLocked(const std::string &instrumentId, double price);
	// One step of the instrument: the ladder, perhaps a trade, the day's highest and
	// lowest; the desk's book follows a listed instrument's.
	void Step(CFTDQorvDepthMarketDataField *record, TQuote *quote);
	// Appends the instrument's incremental package to the topic: the groups that changed
	// since its last one, or every group.
	void PublishUpdate(const std::string &instrumentId, bool everyGroup);
	// The desk's best bid and ask of a listed instrument become the record's level 1.
	void SetDeskBook(const CFTDQorvDepthMarketDataField &record, const TQuote &quote);
	bool SendOnFrontThread(const CPackageSpec &content);
	// A scripted error for the request: answered with it (the records echoed); true when
	// there was one.
	bool AnswerScriptedError(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, uint32_t responseTid,
		const zelvo_zrk::CFieldDescribe *describe, const std::vector<const void *> &records);

	CTestFront *m_pFront;
	int m_nTopicID;
	std::map<std::string, CFTDQorvDepthMarketDataField> m_Records;
	std::map<std::string, TQuote> m_Quotes;
	std::vector<std::string> m_Order;
	std::map<uint32_t, TSession> m_Sessions;
	zelvo_zrk::CMulticastSessionExtend *m_pMulticast;
	int m_nTicks;
};

} // namespace qorv_testfront

#endif

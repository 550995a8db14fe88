#include "testfront/MarketDataFeed.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "datastruct/Fnv1a.h"
#include "event/Reactor.h"
#include "ftdprotocol/MulticastSession.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "platform/Clock.h"
#include "testfront/FrontHelpers.h"

using namespace zelvo_zrk;

namespace qorv_testfront {

namespace {

// Records of one full package: the catalogue allows 1000, a datagram holds 8.
const size_t FULL_RECORDS_PER_PACKAGE = 8;
const double PRICE_TICK = 0.2;
const int CONTRACT_MULTIPLIER = 300;

double Round(double price)
{
	return std::round(price / PRICE_TICK) * PRICE_TICK;
}

// A small generator per instrument, so the prices of a run are the same every time.
uint32_t NextRandom(uint32_t *state)
{
	*state = *state * 1664525u + 1013904223u;
	return *state >> 8;
}

uint32_t Seed(const std::string &text)
{
	return Fnv1a(text.data(), text.size());
}

// The wall clock as the update time of a package ("hh:mm:ss", milliseconds).
void Now(char (&updateTime)[9], int *millisec)
{
	time_t seconds;
	int milliseconds;
	GetClock()->RealTime(&seconds, &milliseconds);
	struct tm local;
	localtime_r(&seconds, &local);
	strftime(updateTime, sizeof(updateTime), "%H:%M:%S", &local);
	*millisec = milliseconds;
}

// A full depth-market-data package (0x5071) of the records, the request id naming the
// topic.
CPackageSpec FullPackage(uint16_t topic, const std::vector<CFTDQorvDepthMarketDataField> &records)
{
	CPackageSpec content(TID_RtnDepthMarketData, topic);
	for (const CFTDQorvDepthMarketDataField &record : records)
		content.Add(record);
	return content;
}

} // namespace

bool CPackageSpec::Build(CFTDCPackage *package) const
{
	package->PreparePackage(m_nTid, FTDC_CHAIN_LAST);
	package->SetRequestId(m_nRequestId);
	bool fitted = true;
	for (const TField &field : m_Fields)
		fitted = package->AddField(field.Describe, field.Record.data()) && fitted;
	package->MakePackage();
	return fitted;
}

CMarketDataUpdate::CMarketDataUpdate(const char *instrumentId, const char *updateTime, int millisec,
	const char *actionDay)
	: CPackageSpec(TID_RtnMarketData)
{
	CFTDQorvMarketDataUpdateTimeField time;
	CopyText(time.InstrumentID, instrumentId);
	CopyText(time.UpdateTime, updateTime);
	time.UpdateMillisec = millisec;
	CopyText(time.ActionDay, actionDay);
	Add(time);
}

CMarketDataFeed::CMarketDataFeed(CTestFront *front, int topicId)
	: m_pFront(front), m_nTopicID(topicId), m_pMulticast(nullptr), m_nTicks(0)
{
	Install();
}

CMarketDataFeed::~CMarketDataFeed()
{
	CloseMulticast();
}

int CMarketDataFeed::GetTopicID()
{
	int topic = 0;
	m_pFront->Run([&] { topic = m_nTopicID; });
	return topic;
}

void CMarketDataFeed::SetTopicID(int topicId)
{
	m_pFront->Run([&] { m_nTopicID = topicId; });
}

bool CMarketDataFeed::AnswerScriptedError(CFrontSession *session, CFTDCPackage *request, uint32_t responseTid,
	const CFieldDescribe *describe, const std::vector<const void *> &records)
{
	CFTDQorvRspInfoField error;
	if (!m_pFront->TakeScriptedError(request->GetTID(), &error))
		return false;
	session->Reply(request, responseTid, describe, records, &error, 1);
	return true;
}

void CMarketDataFeed::Install()
{
	m_pFront->SetAnswer(TID_ReqSubMarketData,
		[this](CFrontSession *session, CFTDCPackage *request) { AnswerSubscribe(session, request); });
	m_pFront->SetAnswer(TID_ReqUnSubMarketData,
		[this](CFrontSession *session, CFTDCPackage *request) { AnswerUnsubscribe(session, request); });
	m_pFront->SetAnswer(TID_ReqGetMarketTopic,
		[this](CFrontSession *session, CFTDCPackage *request) { AnswerTopic(session, request); });
	m_pFront->SetAnswer(TID_ReqGetMarketData,
		[this](CFrontSession *session, CFTDCPackage *request) { AnswerSnapshot(session, request); });
}

// ---------------------------------------------------------------------------------------
// Instruments

CFTDQorvDepthMarketDataField *CMarketDataFeed::Find(const std::string &instrumentId)
{
	auto found = m_Records.find(instrumentId);
	return found != m_Records.end() ? &found->second : nullptr;
}

void CMarketDataFeed::AddLocked(const std::string &instrumentId, double price)
{
	if (Find(instrumentId) == nullptr)
		m_Order.push_back(instrumentId);
	price = Round(price);
	CFTDQorvDepthMarketDataField record;
	std::string tradingDay = m_pFront->GetTradingDay();
	CopyText(record.TradingDay, tradingDay.c_str());
	CopyText(record.SettlementGroupID, "SG01");
	record.SettlementID = 1;
	record.PreSettlementPrice = price;
	record.PreClosePrice = price;
	record.PreOpenInterest = 10000;
	record.OpenPrice = price;
	record.HighestPrice = price;
	record.LowestPrice = price;
	record.UpperLimitPrice = Round(price * 1.1);
	record.LowerLimitPrice = Round(price * 0.9);
	record.LastPrice = price;
	record.OpenInterest = 10000;
	double *bids[] = {&record.BidPrice1, &record.BidPrice2, &record.BidPrice3, &record.BidPrice4, &record.BidPrice5};
	double *asks[] = {&record.AskPrice1, &record.AskPrice2, &record.AskPrice3, &record.AskPrice4, &record.AskPrice5};
	int *bidVolumes[] = {&record.BidVolume1, &record.BidVolume2, &record.BidVolume3, &record.BidVolume4,
		&record.BidVolume5};
	int *askVolumes[] = {&record.AskVolume1, &record.AskVolume2, &record.AskVolume3, &record.AskVolume4,
		&record.AskVolume5};
	for (int level = 0; level < 5; level++) {
		*bids[level] = Round(price - PRICE_TICK * (level + 1));
		*asks[level] = Round(price + PRICE_TICK * (level + 1));
		*bidVolumes[level] = 10 * (level + 1);
		*askVolumes[level] = 10 * (level + 1) + 1;
	}
	CopyText(record.InstrumentID, instrumentId.c_str());
	Now(record.UpdateTime, &record.UpdateMillisec);
	CopyText(record.ActionDay, tradingDay.c_str());
	CopyText(record.InstrumentName, instrumentId.c_str());
	m_Records[instrumentId] = record;
	m_RandomState[instrumentId] = Seed(instrumentId);
}

void CMarketDataFeed::AddInstrument(const char *instrumentId, double price)
{
	m_pFront->Run([&] { AddLocked(instrumentId != nullptr ? instrumentId : "", price); });
}

bool CMarketDataFeed::GetRecord(const char *instrumentId, CFTDQorvDepthMarketDataField *record)
{
	bool found = false;
	m_pFront->Run([&] {
		CFTDQorvDepthMarketDataField *stored = Find(instrumentId != nullptr ? instrumentId : "");
		if (stored != nullptr) {
			*record = *stored;
			found = true;
		}
	});
	return found;
}

std::vector<std::string> CMarketDataFeed::GetInstruments()
{
	std::vector<std::string> instruments;
	m_pFront->Run([&] { instruments = m_Order; });
	return instruments;
}

std::set<std::string> CMarketDataFeed::GetSubscribed()
{
	std::set<std::string> subscribed;
	m_pFront->Run([&] {
		for (auto &entry : m_Sessions)
			subscribed.insert(entry.second.Subscribed.begin(), entry.second.Subscribed.end());
	});
	return subscribed;
}

// ---------------------------------------------------------------------------------------
// Topics and the group

void CMarketDataFeed::PublishPackage(uint16_t series, const CPackageSpec &content)
{
	m_pFront->Run([&] {
		CFTDCPackage package;
		NewPackage(&package);
		content.Build(&package);
		m_pFront->TopicFlow(series)->Append(package.Address(), package.Length());
	});
}

void CMarketDataFeed::PublishFull(uint16_t series, const std::vector<CFTDQorvDepthMarketDataField> &records)
{
	PublishPackage(series, FullPackage(series, records));
}

bool CMarketDataFeed::OpenMulticast(const char *location, int heartbeatCycleMs)
{
	bool opened = false;
	m_pFront->Run([&] {
		if (m_pMulticast != nullptr || location == nullptr)
			return;
		CServiceName name(location);
		if (!name.IsValid())
			return;
		// The client side of the pair sends to the port the receivers' servers listen on.
		CChannel *channel = CNetworkFactory::GetInstance()->Connect(&name);
		if (channel == nullptr)
			return;
		m_pMulticast = new CMulticastSessionExtend(m_pFront->GetReactor(), channel, true, 0, heartbeatCycleMs);
		opened = true;
	});
	return opened;
}

void CMarketDataFeed::CloseMulticast()
{
	// Its timer belongs to the front's reactor: it goes on the front's thread.
	m_pFront->Run([&] {
		delete m_pMulticast;
		m_pMulticast = nullptr;
	});
}

bool CMarketDataFeed::SendOnFrontThread(const CPackageSpec &content)
{
	if (m_pMulticast == nullptr)
		return false;
	CFTDCPackage package;
	NewPackage(&package);
	if (!content.Build(&package))
		return false;
	return m_pMulticast->SendPackage(&package) >= 0;
}

bool CMarketDataFeed::SendPackage(const CPackageSpec &content)
{
	bool sent = false;
	m_pFront->Run([&] { sent = SendOnFrontThread(content); });
	return sent;
}

bool CMarketDataFeed::SendFull(uint16_t topic, const std::vector<CFTDQorvDepthMarketDataField> &records)
{
	return SendPackage(FullPackage(topic, records));
}

// ---------------------------------------------------------------------------------------
// The moving prices

void CMarketDataFeed::Step(CFTDQorvDepthMarketDataField *record, uint32_t *state)
{
	int ticks = static_cast<int>(NextRandom(state) % 5) - 2;
	double price = Round(record->LastPrice + ticks * PRICE_TICK);
	if (price > record->UpperLimitPrice)
		price = record->UpperLimitPrice;
	if (price < record->LowerLimitPrice)
		price = record->LowerLimitPrice;
	int volume = 1 + static_cast<int>(NextRandom(state) % 20);
	record->LastPrice = price;
	record->Volume += volume;
	record->Turnover += price * volume * CONTRACT_MULTIPLIER;
	record->OpenInterest += static_cast<double>(static_cast<int>(NextRandom(state) % 7) - 3);
	record->BidPrice1 = Round(price - PRICE_TICK);
	record->AskPrice1 = Round(price + PRICE_TICK);
	record->BidVolume1 = 1 + static_cast<int>(NextRandom(state) % 50);
	record->AskVolume1 = 1 + static_cast<int>(NextRandom(state) % 50);
	if (price > record->HighestPrice)
		record->HighestPrice = price;
	if (price < record->LowestPrice)
		record->LowestPrice = price;
	Now(record->UpdateTime, &record->UpdateMillisec);
}

int CMarketDataFeed::GetTickCount()
{
	int ticks = 0;
	m_pFront->Run([&] { ticks = m_nTicks; });
	return ticks;
}

void CMarketDataFeed::Tick()
{
	m_pFront->Run([&] {
		m_nTicks++;
		for (const std::string &instrument : m_Order) {
			CFTDQorvDepthMarketDataField *record = Find(instrument);
			// The day's highest and lowest go out every fifth step (they are kept on
			// every step, so the store and the snapshot agree after it).
			bool withStatics = m_nTicks % 5 == 0;
			Step(record, &m_RandomState[instrument]);
			CMarketDataUpdate update(instrument.c_str(), record->UpdateTime, record->UpdateMillisec,
				record->ActionDay);
			CFTDQorvMarketDataLastMatchField lastMatch;
			lastMatch.LastPrice = record->LastPrice;
			lastMatch.Volume = record->Volume;
			lastMatch.Turnover = record->Turnover;
			lastMatch.OpenInterest = record->OpenInterest;
			update.Add(lastMatch);
			CFTDQorvMarketDataBestPriceField best;
			best.BidPrice1 = record->BidPrice1;
			best.BidVolume1 = record->BidVolume1;
			best.AskPrice1 = record->AskPrice1;
			best.AskVolume1 = record->AskVolume1;
			update.Add(best);
			if (withStatics || m_nTicks == 1) {
				CFTDQorvMarketDataStaticField statics;
				statics.OpenPrice = record->OpenPrice;
				statics.HighestPrice = record->HighestPrice;
				statics.LowestPrice = record->LowestPrice;
				statics.ClosePrice = record->ClosePrice;
				statics.UpperLimitPrice = record->UpperLimitPrice;
				statics.LowerLimitPrice = record->LowerLimitPrice;
				statics.SettlementPrice = record->SettlementPrice;
				statics.CurrDelta = record->CurrDelta;
				update.Add(statics);
			}
			PublishPackage(static_cast<uint16_t>(m_nTopicID & 0xFFFF), update);
			if (m_pMulticast != nullptr) {
				CPackageSpec full(TID_RtnDepthMarketData, static_cast<uint32_t>(m_nTopicID));
				full.Add(*record);
				SendOnFrontThread(full);
			}
		}
	});
}

// ---------------------------------------------------------------------------------------
// Answers (front thread)

bool CMarketDataFeed::CollectInstruments(TSession *state, CFTDCPackage *request,
	std::vector<CFTDQorvSpecificInstrumentField> *instruments, std::vector<const void *> *records)
{
	CFTDQorvSpecificInstrumentField instrument;
	for (CFieldIterator it = request->GetFieldIterator(&g_CFTDQorvSpecificInstrumentFieldDescribe); !it.IsEnd();
		 it.Next()) {
		if (it.Retrieve(&instrument) > 0)
			state->Pending.push_back(instrument);
	}
	// The instruments come in 'C' packages; the 'L' package ends the request.
	if (request->GetChain() != FTDC_CHAIN_LAST)
		return false;
	instruments->swap(state->Pending);
	for (const CFTDQorvSpecificInstrumentField &entry : *instruments)
		records->push_back(&entry);
	return true;
}

void CMarketDataFeed::AnswerSubscribe(CFrontSession *session, CFTDCPackage *request)
{
	TSession &state = m_Sessions[session->GetSessionID()];
	std::vector<CFTDQorvSpecificInstrumentField> instruments;
	std::vector<const void *> records;
	if (!CollectInstruments(&state, request, &instruments, &records))
		return;
	if (AnswerScriptedError(session, request, TID_RspSubMarketData, &g_CFTDQorvSpecificInstrumentFieldDescribe,
			records))
		return;
	CFTDQorvRspInfoField ok;
	session->Reply(request, TID_RspSubMarketData, &g_CFTDQorvSpecificInstrumentFieldDescribe, records, &ok, 1);

	PublishListedTopics(session, request);
	// Each instrument new to the session goes out whole once; a price of its own for
	// one the feed does not know.
	std::vector<CFTDQorvDepthMarketDataField> snapshots;
	for (const CFTDQorvSpecificInstrumentField &entry : instruments) {
		std::string id = Str(entry.InstrumentID);
		if (id.empty() || !state.Subscribed.insert(id).second)
			continue;
		if (Find(id) == nullptr)
			AddLocked(id, 1000 + (Seed(id) % 4000));
		snapshots.push_back(*Find(id));
	}
	for (size_t first = 0; first < snapshots.size(); first += FULL_RECORDS_PER_PACKAGE) {
		size_t end = first + FULL_RECORDS_PER_PACKAGE < snapshots.size() ? first + FULL_RECORDS_PER_PACKAGE
																			: snapshots.size();
		PublishFull(static_cast<uint16_t>(m_nTopicID & 0xFFFF),
			std::vector<CFTDQorvDepthMarketDataField>(snapshots.begin() + static_cast<long>(first),
				snapshots.begin() + static_cast<long>(end)));
	}
}

void CMarketDataFeed::PublishListedTopics(CFrontSession *session, CFTDCPackage *request)
{
	if (!session->IsLoggedIn())
		return;
	std::vector<std::pair<uint16_t, int>> starts;
	CFTDQorvDisseminationField field;
	for (CFieldIterator it = request->GetFieldIterator(&g_CFTDQorvDisseminationFieldDescribe); !it.IsEnd();
		 it.Next()) {
		if (it.Retrieve(&field) <= 0)
			continue;
		uint16_t series = static_cast<uint16_t>(field.SequenceSeries & 0xFFFF);
		if (series == 0 || series == 1 || series == 4 || session->IsPublishing(series))
			continue;
		int count = m_pFront->PublishedFlow(series)->GetCount();
		int start = field.SequenceNo < 0 || field.SequenceNo > count ? count : field.SequenceNo;
		starts.emplace_back(series, start);
	}
	if (starts.empty())
		return;
	// As after a login: the notice says where each topic starts, then it is published.
	CFTDCPackage package;
	NewPackage(&package);
	package.PreparePackage(TID_RtnDissemination, FTDC_CHAIN_LAST);
	for (const auto &start : starts) {
		field.SequenceSeries = start.first;
		field.SequenceNo = start.second;
		package.AddField(&g_CFTDQorvDisseminationFieldDescribe, &field);
	}
	session->SendDirect(&package);
	for (const auto &start : starts)
		session->PublishFlow(m_pFront->PublishedFlow(start.first), start.first, start.second);
}

void CMarketDataFeed::AnswerUnsubscribe(CFrontSession *session, CFTDCPackage *request)
{
	TSession &state = m_Sessions[session->GetSessionID()];
	std::vector<CFTDQorvSpecificInstrumentField> instruments;
	std::vector<const void *> records;
	if (!CollectInstruments(&state, request, &instruments, &records))
		return;
	if (AnswerScriptedError(session, request, TID_RspUnSubMarketData, &g_CFTDQorvSpecificInstrumentFieldDescribe,
			records))
		return;
	for (const CFTDQorvSpecificInstrumentField &entry : instruments)
		state.Subscribed.erase(Str(entry.InstrumentID));
	CFTDQorvRspInfoField ok;
	session->Reply(request, TID_RspUnSubMarketData, &g_CFTDQorvSpecificInstrumentFieldDescribe, records, &ok, 1);
}

void CMarketDataFeed::AnswerTopic(CFrontSession *session, CFTDCPackage *request)
{
	CFTDQorvReqMarketTopicField asked;
	request->GetSingleField(&g_CFTDQorvReqMarketTopicFieldDescribe, &asked);
	CFTDQorvRspMarketTopicField answer;
	CopyText(answer.ExchangeID, Str(asked.ExchangeID).c_str());
	if (AnswerScriptedError(session, request, TID_RspGetMarketTopic, &g_CFTDQorvRspMarketTopicFieldDescribe,
			{&answer}))
		return;
	answer.TopicID = m_nTopicID;
	CFTDQorvRspInfoField ok;
	session->Reply(request, TID_RspGetMarketTopic, &g_CFTDQorvRspMarketTopicFieldDescribe, {&answer}, &ok);
}

void CMarketDataFeed::AnswerSnapshot(CFrontSession *session, CFTDCPackage *request)
{
	CFTDQorvReqQryMarketDataField asked;
	request->GetSingleField(&g_CFTDQorvReqQryMarketDataFieldDescribe, &asked);
	if (AnswerScriptedError(session, request, TID_RspGetMarketData, &g_CFTDQorvRspDepthMarketDataFieldDescribe, {}))
		return;
	CFTDQorvDepthMarketDataField *record = Find(Str(asked.InstrumentID));
	if (record == nullptr) {
		CFTDQorvRspInfoField error;
		error.ErrorID = 1;
		CopyText(error.ErrorMsg, FRONT_NO_MARKET_DATA);
		session->Reply(request, TID_RspGetMarketData, &g_CFTDQorvRspDepthMarketDataFieldDescribe, {}, &error);
		return;
	}
	// The snapshot answer holds the members of the depth market data, in the same order.
	static_assert(sizeof(CFTDQorvRspDepthMarketDataField) == sizeof(CFTDQorvDepthMarketDataField),
		"the snapshot answer and the depth market data have the same layout");
	CFTDQorvRspDepthMarketDataField answer;
	memcpy(static_cast<void *>(&answer), record, sizeof(answer));
	CFTDQorvRspInfoField ok;
	session->Reply(request, TID_RspGetMarketData, &g_CFTDQorvRspDepthMarketDataFieldDescribe, {&answer}, &ok);
}

} // namespace qorv_testfront

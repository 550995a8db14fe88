/*
 * Simulates a market-data source for the test front. It keeps a depth record and a seeded price
 * generator for each instrument, moves them on each Tick, and publishes the changes to a topic
 * flow, optionally also as multicast datagrams. A subscribe request collects instruments across
 * chained packages and adds any unknown ones. It sends each instrument new to the session whole,
 * then every named one as an incremental package with every group. Later updates carry only the
 * groups whose members changed since the instrument's last package. Public methods wrap their work
 * in m_pFront->Run, while the Answer handlers and the Locked/OnFrontThread helpers expect to be on
 * the front thread already.
 */
#include "testfront/MarketDataFeed.h"

#include <algorithm>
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
#include "testfront/TradingAnswers.h"

using namespace zelvo_zrk;

namespace qorv_testfront {

namespace {

// Records of one full package: the catalogue allows 1000, a datagram holds 8.
const size_t FULL_RECORDS_PER_PACKAGE = 8;
// The tick and multiple of an instrument the trading desk does not list.
const double PRICE_TICK = 0.2;
const int CONTRACT_MULTIPLIER = 300;
// Every this many steps each instrument's package carries every group.
const int STEPS_PER_WHOLE_PACKAGE = 10;
// Ticks the ladder reaches below the best bid and above it (two ticks between the best
// prices, at most two between levels): the best bid stays this far inside the limits.
const long LADDER_TICKS_BELOW = 8;
const long LADDER_TICKS_ABOVE = 10;

// Rounds to whole 0.2 ticks: 1000.31 / 0.2 = 5001.55 rounds to 5002 ticks, giving 1000.4.
double Round(double price)
{
	return std::round(price / PRICE_TICK) * PRICE_TICK;
}

// The lowest and highest price in ticks that lie within the limits.
long LowestTicks(double lowerLimit, double tick)
{
	// The epsilon keeps a limit that is an exact multiple of the tick from rounding up past it.
	// The product check then steps one tick up if the candidate still lies below the limit. For
	// example, limit 900.1 with tick 0.2 gives 4501 ticks, which is 900.2.
	long ticks = static_cast<long>(std::ceil(lowerLimit / tick - 1e-6));
	return static_cast<double>(ticks) * tick < lowerLimit ? ticks + 1 : ticks;
}

long HighestTicks(double upperLimit, double tick)
{
	// The mirror of LowestTicks: limit 1100.1 with tick 0.2 gives floor(5500.5) = 5500 ticks,
	// which is 1100.0.
	long ticks = static_cast<long>(std::floor(upperLimit / tick + 1e-6));
	return static_cast<double>(ticks) * tick > upperLimit ? ticks - 1 : ticks;
}

// A small generator per instrument, so the prices of a run are the same every time.
uint32_t NextRandom(uint32_t *state)
{
	*state = *state * 1664525u + 1013904223u;
	// A linear congruential step on the state. Only the top 24 bits are returned, so results are
	// below 2^24.
	return *state >> 8;
}

uint32_t Seed(const std::string &text)
{
	// Hashing the id gives each instrument its own start for the generator, the same on every run.
	return Fnv1a(text.data(), text.size());
}

// The wall clock as the update time of a package ("hh:mm:ss", milliseconds).
void Now(char (&updateTime)[9], int *millisec)
{
	time_t seconds;
	int milliseconds;
	// Read through GetClock, so a clock installed for testing also sets these times.
	GetClock()->RealTime(&seconds, &milliseconds);
	struct tm local;
	localtime_r(&seconds, &local);
	// Eight characters and the NUL fill the 9-byte member.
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

// Whether the record members a group's members go to differ between two records.
bool GroupMembersDiffer(const CFieldDescribe *group, const CFTDQorvDepthMarketDataField &record,
	const CFTDQorvDepthMarketDataField &sent)
{
	// For each group member, finds the depth member of the same name and compares that member's
	// bytes in the two records. A group member with no match is skipped. The comparison is
	// bytewise, so for doubles +0.0 and -0.0 count as different.
	const CFieldDescribe *depth = &g_CFTDQorvDepthMarketDataFieldDescribe;
	for (int i = 0; i < group->GetMemberCount(); i++) {
		const TMemberDesc *member = group->GetMemberDesc(i);
		for (int j = 0; member != nullptr && j < depth->GetMemberCount(); j++) {
			const TMemberDesc *target = depth->GetMemberDesc(j);
			if (target == nullptr || strcmp(target->szName, member->szName) != 0)
				continue;
			if (memcmp(reinterpret_cast<const char *>(&record) + target->nStructOffset,
					reinterpret_cast<const char *>(&sent) + target->nStructOffset,
					static_cast<size_t>(target->nSize)) != 0)
				return true;
			// Only the first depth member with the name is compared.
			break;
		}
	}
	return false;
}

// Adds the group of the record to the package when its members changed since the last
// package (or always).
template <class TGroup>
void AddGroup(CPackageSpec *update, const CFTDQorvDepthMarketDataField &record,
	const CFTDQorvDepthMarketDataField &sent, bool always)
{
	const CFieldDescribe *group = GetFtdDescribe<TGroup>();
	// always forces the group in, as a whole package needs.
	if (!always && !GroupMembersDiffer(group, record, sent))
		return;
	TGroup field;
	// Members are copied by name, from the depth record into the group field.
	CopyMembersByName(&g_CFTDQorvDepthMarketDataFieldDescribe, &record, group, &field);
	update->Add(field);
}

} // namespace

// AddField is evaluated before the &&, so a field that does not fit does not stop the rest being
// tried. The result is false if any field did not fit, and MakePackage runs either way.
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

// An incremental package always starts with the instrument's time field; the groups added after it
// carry what changed.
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

// Install runs here, so the answers are in the front's table as soon as the feed exists.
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

// Returns false, sending nothing, when no error is scripted for the request's TID. Otherwise it
// replies with the given records and the scripted RspInfo, which this uses up.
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

// Adding an id already held replaces its record and generator but keeps its single place in
// m_Order, so Tick never steps it twice.
void CMarketDataFeed::AddLocked(const std::string &instrumentId, double price)
{
	if (Find(instrumentId) == nullptr)
		m_Order.push_back(instrumentId);
	TQuote quote;
	quote.Tick = PRICE_TICK;
	quote.Multiple = CONTRACT_MULTIPLIER;
	quote.Random = Seed(instrumentId);
	CFTDQorvDepthMarketDataField record;
	// An instrument of the desk: its prices, tick and limits.
	const CFTDQorvRspInstrumentField *listing =
		m_pFront->GetTradingDesk() != nullptr ? m_pFront->GetTradingDesk()->GetListing(instrumentId) : nullptr;
	// A listing whose tick is not positive is treated as unlisted.
	if (listing != nullptr && listing->PriceTick > 0) {
		quote.Tick = listing->PriceTick;
		quote.Multiple = listing->VolumeMultiple;
		quote.Listed = true;
		// A listed instrument ignores the price given and starts at its pre-settlement price in
		// whole ticks. For example, 3870.25 with tick 0.5 is 7740.5, which lround takes to 7741
		// ticks, or 3870.5.
		price = static_cast<double>(std::lround(listing->PreSettlementPrice / quote.Tick)) * quote.Tick;
		record.UpperLimitPrice = listing->UpperLimitPrice;
		record.LowerLimitPrice = listing->LowerLimitPrice;
		CopyText(record.InstrumentName, Str(listing->InstrumentName).c_str());
	} else {
		// An unlisted instrument's limits are 10% on either side, rounded to 0.2: a price of 1000
		// gives 1100 and 900.
		price = Round(price);
		record.UpperLimitPrice = Round(price * 1.1);
		record.LowerLimitPrice = Round(price * 0.9);
		CopyText(record.InstrumentName, instrumentId.c_str());
	}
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
	record.LastPrice = price;
	record.OpenInterest = 10000;
	// Five levels a tick apart on each side of the price.
	double *bids[] = {&record.BidPrice1, &record.BidPrice2, &record.BidPrice3, &record.BidPrice4, &record.BidPrice5};
	double *asks[] = {&record.AskPrice1, &record.AskPrice2, &record.AskPrice3, &record.AskPrice4, &record.AskPrice5};
	int *bidVolumes[] = {&record.BidVolume1, &record.BidVolume2, &record.BidVolume3, &record.BidVolume4,
		&record.BidVolume5};
	int *askVolumes[] = {&record.AskVolume1, &record.AskVolume2, &record.AskVolume3, &record.AskVolume4,
		&record.AskVolume5};
	// Levels sit 1 to 5 ticks from the price. At 1000 with tick 0.2 the bids are 999.8 down to
	// 999.0 and the asks 1000.2 up to 1001.0, with volumes 10 to 50 and 11 to 51.
	long priceTicks = std::lround(price / quote.Tick);
	for (int level = 0; level < 5; level++) {
		*bids[level] = static_cast<double>(priceTicks - (level + 1)) * quote.Tick;
		*asks[level] = static_cast<double>(priceTicks + (level + 1)) * quote.Tick;
		*bidVolumes[level] = 10 * (level + 1);
		*askVolumes[level] = 10 * (level + 1) + 1;
	}
	CopyText(record.InstrumentID, instrumentId.c_str());
	Now(record.UpdateTime, &record.UpdateMillisec);
	CopyText(record.ActionDay, tradingDay.c_str());
	m_Records[instrumentId] = record;
	// Nothing sent yet: the first package carries every group.
	m_Quotes[instrumentId] = quote;
	SetDeskBook(record, quote);
}

// Only listed instruments pass their best bid and ask back to the trading desk.
void CMarketDataFeed::SetDeskBook(const CFTDQorvDepthMarketDataField &record, const TQuote &quote)
{
	if (quote.Listed && m_pFront->GetTradingDesk() != nullptr)
		m_pFront->GetTradingDesk()->SetBook(record.InstrumentID, record.BidPrice1, record.AskPrice1);
}

void CMarketDataFeed::AddInstrument(const char *instrumentId, double price)
{
	// A null id is taken as the empty id.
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
	// The union over all sessions, so an instrument several sessions hold appears once.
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
	// Built and appended on the front thread; the bytes go to the flow of the series given.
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
		// An open session already present, a null location, an invalid service name or a failed
		// connect each leave things as they were and return false.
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
	// False without a multicast session or when a field did not fit, so a partial package is never
	// sent.
	if (m_pMulticast == nullptr)
		return false;
	CFTDCPackage package;
	NewPackage(&package);
	if (!content.Build(&package))
		return false;
	// A negative result from SendPackage counts as not sent.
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

void CMarketDataFeed::Step(CFTDQorvDepthMarketDataField *record, TQuote *quote)
{
	double tick = quote->Tick;
	uint32_t *random = &quote->Random;
	// The best bid moves up to two ticks either way, as far as the whole ladder stays
	// inside the day's limits; the ask is one or two ticks above it.
	long bid = std::lround(record->BidPrice1 / tick);
	// For example, with tick 0.2 and limits 900 and 1100, low = 4500 + 8 = 4508 and high = 5500 -
	// 10 = 5490. A best bid of 4508 that draws -2 is held at 4508.
	long low = LowestTicks(record->LowerLimitPrice, tick) + LADDER_TICKS_BELOW;
	long high = HighestTicks(record->UpperLimitPrice, tick) - LADDER_TICKS_ABOVE;
	long moved = bid + static_cast<long>(NextRandom(random) % 5) - 2;
	// When the limits are too close for the ladder, low exceeds high and the best bid stays where
	// it was.
	if (low <= high)
		bid = moved < low ? low : (moved > high ? high : moved);
	// The draw gives 0 or 1, so the ask is 1 or 2 ticks above the best bid.
	long ask = bid + 1 + static_cast<long>(NextRandom(random) % 2);
	double *bids[] = {&record->BidPrice1, &record->BidPrice2, &record->BidPrice3, &record->BidPrice4,
		&record->BidPrice5};
	double *asks[] = {&record->AskPrice1, &record->AskPrice2, &record->AskPrice3, &record->AskPrice4,
		&record->AskPrice5};
	int *bidVolumes[] = {&record->BidVolume1, &record->BidVolume2, &record->BidVolume3, &record->BidVolume4,
		&record->BidVolume5};
	int *askVolumes[] = {&record->AskVolume1, &record->AskVolume2, &record->AskVolume3, &record->AskVolume4,
		&record->AskVolume5};
	for (int level = 0; level < 5; level++) {
		// Each deeper level steps outward by 1 or 2 ticks. The deepest bid is then at most 8 ticks
		// below the best bid, and the deepest ask at most 2 + 8 = 10 ticks above it, which matches
		// the ladder constants.
		if (level > 0) {
			// Mostly a tick between levels, now and then two.
			bid -= NextRandom(random) % 4 == 3 ? 2 : 1;
			ask += NextRandom(random) % 4 == 3 ? 2 : 1;
		}
		*bids[level] = static_cast<double>(bid) * tick;
		*asks[level] = static_cast<double>(ask) * tick;
		*bidVolumes[level] = 1 + static_cast<int>(NextRandom(random) % static_cast<uint32_t>(20 * (level + 1)));
		*askVolumes[level] = 1 + static_cast<int>(NextRandom(random) % static_cast<uint32_t>(20 * (level + 1)));
	}
	// Three steps in four trade, at the new best bid or ask.
	if (NextRandom(random) % 4 != 0) {
		double price = NextRandom(random) % 2 == 0 ? record->BidPrice1 : record->AskPrice1;
		int volume = 1 + static_cast<int>(NextRandom(random) % 20);
		record->LastPrice = price;
		record->Volume += volume;
		// Turnover adds price × volume × multiple: 5 lots at 1000.2 with multiple 300 add
		// 1,500,300.
		record->Turnover += price * volume * quote->Multiple;
		// Open interest moves by -3 to +3 on each trade and does not go below 0.
		double openInterest = record->OpenInterest + static_cast<int>(NextRandom(random) % 7) - 3;
		record->OpenInterest = openInterest < 0 ? 0 : openInterest;
		if (price > record->HighestPrice)
			record->HighestPrice = price;
		if (price < record->LowestPrice)
			record->LowestPrice = price;
	}
	Now(record->UpdateTime, &record->UpdateMillisec);
	SetDeskBook(*record, *quote);
}

void CMarketDataFeed::PublishUpdate(const std::string &instrumentId, bool everyGroup)
{
	// An id the feed does not hold publishes nothing.
	CFTDQorvDepthMarketDataField *record = Find(instrumentId);
	if (record == nullptr)
		return;
	// quote.Sent is the record as of this instrument's last package. It is updated only after
	// publishing, so the next update is compared with what this one carried.
	TQuote &quote = m_Quotes[instrumentId];
	CMarketDataUpdate update(instrumentId.c_str(), record->UpdateTime, record->UpdateMillisec, record->ActionDay);
	AddGroup<CFTDQorvMarketDataBaseField>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataStaticField>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataLastMatchField>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataBestPriceField>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataBid23Field>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataAsk23Field>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataBid45Field>(&update, *record, quote.Sent, everyGroup);
	AddGroup<CFTDQorvMarketDataAsk45Field>(&update, *record, quote.Sent, everyGroup);
	// The low 16 bits of the topic id name the series.
	PublishPackage(static_cast<uint16_t>(m_nTopicID & 0xFFFF), update);
	quote.Sent = *record;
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
		// Every 10th tick (10, 20, ...) each instrument's package carries every group, whether or
		// not it changed.
		bool everyGroup = m_nTicks % STEPS_PER_WHOLE_PACKAGE == 0;
		for (const std::string &instrument : m_Order) {
			CFTDQorvDepthMarketDataField *record = Find(instrument);
			Step(record, &m_Quotes[instrument]);
			PublishUpdate(instrument, everyGroup);
			if (m_pMulticast != nullptr) {
				// Multicast gets the whole record on every tick, with the full topic id as the
				// request id.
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
	// Gathers the instruments of a request's chained packages in the session's Pending list. On
	// the last package it swaps them into the caller's empty vector, which leaves Pending empty
	// for the next request, and points records at them.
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
	// operator[] creates the state for a session seen for the first time.
	TSession &state = m_Sessions[session->GetSessionID()];
	std::vector<CFTDQorvSpecificInstrumentField> instruments;
	std::vector<const void *> records;
	if (!CollectInstruments(&state, request, &instruments, &records))
		return;
	if (AnswerScriptedError(session, request, TID_RspSubMarketData, &g_CFTDQorvSpecificInstrumentFieldDescribe,
			records))
		return;
	// The topic packages made before the answer go out before it.
	session->SendPublished();
	CFTDQorvRspInfoField ok;
	session->Reply(request, TID_RspSubMarketData, &g_CFTDQorvSpecificInstrumentFieldDescribe, records, &ok, 1);

	PublishListedTopics(session, request);
	// Each instrument new to the session goes out whole once; a price of its own for
	// one the feed does not know.
	std::vector<CFTDQorvDepthMarketDataField> snapshots;
	std::vector<std::string> named;
	for (const CFTDQorvSpecificInstrumentField &entry : instruments) {
		std::string id = Str(entry.InstrumentID);
		// Empty ids, and ids repeated within this request, are skipped.
		if (id.empty() || std::find(named.begin(), named.end(), id) != named.end())
			continue;
		named.push_back(id);
		if (Find(id) == nullptr)
			AddLocked(id, 1000 + (Seed(id) % 4000));
		// Only an instrument new to the session gets a full snapshot; every named one still gets
		// the incremental package below.
		if (state.Subscribed.insert(id).second)
			snapshots.push_back(*Find(id));
	}
	// Snapshots go out eight to a package: 19 instruments give packages of 8, 8 and 3.
	for (size_t first = 0; first < snapshots.size(); first += FULL_RECORDS_PER_PACKAGE) {
		size_t end = first + FULL_RECORDS_PER_PACKAGE < snapshots.size() ? first + FULL_RECORDS_PER_PACKAGE
																			: snapshots.size();
		PublishFull(static_cast<uint16_t>(m_nTopicID & 0xFFFF),
			std::vector<CFTDQorvDepthMarketDataField>(snapshots.begin() + static_cast<long>(first),
				snapshots.begin() + static_cast<long>(end)));
	}
	// Each instrument named as an incremental package of every group: the record the
	// client keeps is whole from here on.
	for (const std::string &id : named)
		PublishUpdate(id, true);
}

void CMarketDataFeed::PublishListedTopics(CFrontSession *session, CFTDCPackage *request)
{
	// A session that is not logged in gets no topics from this request.
	if (!session->IsLoggedIn())
		return;
	std::vector<std::pair<uint16_t, int>> starts;
	CFTDQorvDisseminationField field;
	for (CFieldIterator it = request->GetFieldIterator(&g_CFTDQorvDisseminationFieldDescribe); !it.IsEnd();
		 it.Next()) {
		if (it.Retrieve(&field) <= 0)
			continue;
		uint16_t series = static_cast<uint16_t>(field.SequenceSeries & 0xFFFF);
		// Series 0, 1 and 4, and any series the session already publishes, are passed over.
		if (series == 0 || series == 1 || series == 4 || session->IsPublishing(series))
			continue;
		int count = m_pFront->PublishedFlow(series)->GetCount();
		// A start that is negative or past the flow's end becomes the end: with 50 packages,
		// either 70 or -1 becomes 50.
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
	// The notice goes out directly, before any of the flows is published from those starts.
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
	// Unsubscribing an id the session does not hold is still answered as accepted.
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
	// The answer under a scripted error carries the ExchangeID but no TopicID from this feed.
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
	// An instrument the feed does not hold is answered with ErrorID 1 and no record.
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
	// Copied byte for byte; the static_assert makes a change in either size fail the build.
	memcpy(static_cast<void *>(&answer), record, sizeof(answer));
	CFTDQorvRspInfoField ok;
	session->Reply(request, TID_RspGetMarketData, &g_CFTDQorvRspDepthMarketDataFieldDescribe, {&answer}, &ok);
}

} // namespace qorv_testfront

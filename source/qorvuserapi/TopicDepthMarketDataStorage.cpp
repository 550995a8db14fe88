#include "qorvuserapi/TopicDepthMarketDataStorage.h"

#include <cstdint>
#include <cstring>

#include "datastruct/Fnv1a.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"

using namespace zelvo_zrk;

namespace {

// FieldIDs of the groups an incremental market-data package may carry.
const uint16_t FID_MARKET_DATA_BASE = 0x3041;
const uint16_t FID_MARKET_DATA_STATIC = 0x3042;
const uint16_t FID_MARKET_DATA_LAST_MATCH = 0x3043;
const uint16_t FID_MARKET_DATA_BEST_PRICE = 0x3045;
const uint16_t FID_MARKET_DATA_BID23 = 0x3046;
const uint16_t FID_MARKET_DATA_ASK23 = 0x3047;
const uint16_t FID_MARKET_DATA_BID45 = 0x3048;
const uint16_t FID_MARKET_DATA_ASK45 = 0x3049;

// Topic ascending, then instrument id byte by byte as unsigned characters up to the
// first NUL (a text that is the start of another orders first). Stored and key records
// always end their instrument id in a NUL; the comparison stays inside the member
// regardless.
int CompareTopicInstrument(const void *a, const void *b)
{
	const CTopicDepthMarketDataField *left = static_cast<const CTopicDepthMarketDataField *>(a);
	const CTopicDepthMarketDataField *right = static_cast<const CTopicDepthMarketDataField *>(b);
	if (left->TopicID != right->TopicID)
		return left->TopicID < right->TopicID ? -1 : 1;
	int order = strncmp(left->InstrumentID, right->InstrumentID, sizeof(left->InstrumentID));
	return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The groups' members, each onto the record member of the same name.
void ApplyBase(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataBaseField &group)
{
	CopyDepthText(record->TradingDay, group.TradingDay, 8);
	CopyDepthText(record->SettlementGroupID, group.SettlementGroupID, 8);
	record->SettlementID = group.SettlementID;
	record->PreSettlementPrice = DepthValue(group.PreSettlementPrice);
	record->PreClosePrice = DepthValue(group.PreClosePrice);
	record->PreOpenInterest = DepthValue(group.PreOpenInterest);
	record->PreDelta = DepthValue(group.PreDelta);
}

void ApplyStatic(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataStaticField &group)
{
	record->OpenPrice = DepthValue(group.OpenPrice);
	record->HighestPrice = DepthValue(group.HighestPrice);
	record->LowestPrice = DepthValue(group.LowestPrice);
	record->ClosePrice = DepthValue(group.ClosePrice);
	record->UpperLimitPrice = DepthValue(group.UpperLimitPrice);
	record->LowerLimitPrice = DepthValue(group.LowerLimitPrice);
	record->SettlementPrice = DepthValue(group.SettlementPrice);
	record->CurrDelta = DepthValue(group.CurrDelta);
}

void ApplyLastMatch(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataLastMatchField &group)
{
	record->LastPrice = DepthValue(group.LastPrice);
	record->Volume = group.Volume;
	record->Turnover = DepthValue(group.Turnover);
	record->OpenInterest = DepthValue(group.OpenInterest);
}

void ApplyBestPrice(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataBestPriceField &group)
{
	record->BidPrice1 = DepthValue(group.BidPrice1);
	record->BidVolume1 = group.BidVolume1;
	record->AskPrice1 = DepthValue(group.AskPrice1);
	record->AskVolume1 = group.AskVolume1;
}

void ApplyBid23(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataBid23Field &group)
{
	record->BidPrice2 = DepthValue(group.BidPrice2);
	record->BidVolume2 = group.BidVolume2;
	record->BidPrice3 = DepthValue(group.BidPrice3);
	record->BidVolume3 = group.BidVolume3;
}

void ApplyAsk23(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataAsk23Field &group)
{
	record->AskPrice2 = DepthValue(group.AskPrice2);
	record->AskVolume2 = group.AskVolume2;
	record->AskPrice3 = DepthValue(group.AskPrice3);
	record->AskVolume3 = group.AskVolume3;
}

void ApplyBid45(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataBid45Field &group)
{
	record->BidPrice4 = DepthValue(group.BidPrice4);
	record->BidVolume4 = group.BidVolume4;
	record->BidPrice5 = DepthValue(group.BidPrice5);
	record->BidVolume5 = group.BidVolume5;
}

void ApplyAsk45(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataAsk45Field &group)
{
	record->AskPrice4 = DepthValue(group.AskPrice4);
	record->AskVolume4 = group.AskVolume4;
	record->AskPrice5 = DepthValue(group.AskPrice5);
	record->AskVolume5 = group.AskVolume5;
}

void ApplyUpdateTime(CFTDQorvDepthMarketDataField *record, const CFTDQorvMarketDataUpdateTimeField &group)
{
	CopyDepthText(record->InstrumentID, group.InstrumentID, DEPTH_INSTRUMENT_ID_LENGTH);
	CopyDepthText(record->UpdateTime, group.UpdateTime, 8);
	record->UpdateMillisec = group.UpdateMillisec;
	CopyDepthText(record->ActionDay, group.ActionDay, 8);
}

// Unpacks the iterator's current field as group type T and applies it; an entry too
// short for the group is skipped.
template <class T>
void ApplyGroup(const CFieldIterator &it, CFTDQorvDepthMarketDataField *record,
	void (*apply)(CFTDQorvDepthMarketDataField *, const T &))
{
	T group;
	if (it.Retrieve(GetFtdDescribe<T>(), &group) > 0)
		apply(record, group);
}

} // namespace

CTopicDepthMarketDataStorage::CTopicDepthMarketDataStorage() : m_FindCache()
{
	AddIndex(new CIndex(CompareTopicInstrument));
}

CTopicDepthMarketDataStorage::~CTopicDepthMarketDataStorage()
{
}

CTopicDepthMarketDataField *CTopicDepthMarketDataStorage::Find(unsigned short topicId, const char *instrumentId) const
{
	m_Key.TopicID = topicId;
	if (instrumentId == nullptr)
		instrumentId = "";
	size_t length = strnlen(instrumentId, DEPTH_INSTRUMENT_ID_LENGTH);
	memcpy(m_Key.InstrumentID, instrumentId, length);
	m_Key.InstrumentID[length] = '\0';

	// FNV-1a over the topic (low byte first) and the key's characters.
	const unsigned char topicBytes[2] = {static_cast<unsigned char>(topicId & 0xFFu),
		static_cast<unsigned char>(topicId >> 8)};
	uint32_t hash = Fnv1a(m_Key.InstrumentID, length, Fnv1a(topicBytes, sizeof(topicBytes)));
	CTopicDepthMarketDataField *&slot = m_FindCache[hash & (FIND_CACHE_SLOTS - 1)];
	// Equal exactly as the index compares.
	if (slot != nullptr && CompareTopicInstrument(slot, &m_Key) == 0)
		return slot;

	CIndexNode *node = GetIndex(0)->FindFirst(&m_Key);
	if (node == nullptr)
		return nullptr;
	// The index holds only the records of this store, which it keeps writable.
	slot = const_cast<CTopicDepthMarketDataField *>(static_cast<const CTopicDepthMarketDataField *>(node->pRecord));
	return slot;
}

CTopicDepthMarketDataField *CTopicDepthMarketDataStorage::MergeUpdate(CFTDCPackage *package, unsigned short topic)
{
	if (package == nullptr)
		return nullptr;
	CFTDQorvMarketDataUpdateTimeField updateTime;
	if (package->GetSingleField(&g_CFTDQorvMarketDataUpdateTimeFieldDescribe, &updateTime) == 0)
		return nullptr;
	// An empty instrument id is a key like any other.

	// The instrument id may fill its member without a NUL: Find reads 30 characters.
	CTopicDepthMarketDataField *record = Find(topic, updateTime.InstrumentID);
	if (record == nullptr) {
		CTopicDepthMarketDataField created;
		CopyDepthText(created.InstrumentID, updateTime.InstrumentID, DEPTH_INSTRUMENT_ID_LENGTH);
		created.TopicID = topic;
		record = Add(created);
	}
	ApplyUpdateTime(record, updateTime);

	for (CFieldIterator it = package->GetFieldIterator(); !it.IsEnd(); it.Next()) {
		switch (it.GetFieldID()) {
		case FID_MARKET_DATA_BASE:
			ApplyGroup<CFTDQorvMarketDataBaseField>(it, record, ApplyBase);
			break;
		case FID_MARKET_DATA_STATIC:
			ApplyGroup<CFTDQorvMarketDataStaticField>(it, record, ApplyStatic);
			break;
		case FID_MARKET_DATA_LAST_MATCH:
			ApplyGroup<CFTDQorvMarketDataLastMatchField>(it, record, ApplyLastMatch);
			break;
		case FID_MARKET_DATA_BEST_PRICE:
			ApplyGroup<CFTDQorvMarketDataBestPriceField>(it, record, ApplyBestPrice);
			break;
		case FID_MARKET_DATA_BID23:
			ApplyGroup<CFTDQorvMarketDataBid23Field>(it, record, ApplyBid23);
			break;
		case FID_MARKET_DATA_ASK23:
			ApplyGroup<CFTDQorvMarketDataAsk23Field>(it, record, ApplyAsk23);
			break;
		case FID_MARKET_DATA_BID45:
			ApplyGroup<CFTDQorvMarketDataBid45Field>(it, record, ApplyBid45);
			break;
		case FID_MARKET_DATA_ASK45:
			ApplyGroup<CFTDQorvMarketDataAsk45Field>(it, record, ApplyAsk45);
			break;
		default:
			// The update-time fields (applied above) and fields of other ids.
			break;
		}
	}
	return record;
}

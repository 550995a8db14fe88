// The user API's depth-market-data store: one complete record per (topic, instrument),
// built from the incremental market-data packages (TID 0x5070) of that topic. Each such
// package carries the update-time group, which names the instrument, and any of the
// eight other groups of depth-market-data members that changed; the merge writes them
// into the stored record, which is then handed whole to the application.
//
// Records are kept at fixed addresses for the life of the store and are never removed;
// they survive disconnections and new logins. The store is used on the API object's
// reactor thread only and takes no lock.
#ifndef QORV_TOPIC_DEPTH_MARKET_DATA_STORAGE_H
#define QORV_TOPIC_DEPTH_MARKET_DATA_STORAGE_H

#include "datastruct/Storage.h"
#include "qorvuserapi/TopicDepthMarketDataField.h"

namespace zelvo_zrk {
class CFTDCPackage;
}

// Characters of an instrument id that the store keys on.
const size_t DEPTH_INSTRUMENT_ID_LENGTH = 30;

class CTopicDepthMarketDataStorage : public zelvo_zrk::CStorage<CTopicDepthMarketDataField>
{
public:
	// Empty, with one index ordered by topic id, then instrument id (bytes taken as
	// unsigned, up to the first NUL).
	CTopicDepthMarketDataStorage();
	~CTopicDepthMarketDataStorage() override;

	// The record of the topic and the first 30 characters of the instrument id (an
	// empty id when null), or null. Add (inherited) stores a copy made by the record's
	// copy rule and indexes it; the caller looks the key up first.
	CTopicDepthMarketDataField *Find(unsigned short topicId, const char *instrumentId) const;

	// Merges an incremental market-data package received on the topic into the record
	// of the instrument named by its first update-time field, creating that record
	// (every other member 0 or empty) when it is new. The update-time members come from
	// that first update-time field; every other group is applied in package order (a
	// group that occurs twice is applied twice, the later one winning); further
	// update-time fields, fields of other ids and entries too short for their group
	// are skipped. Texts are cut to their members and NUL-terminated, doubles pass the
	// small-value rule. Returns the stored record for the callback, or null when the
	// package is ignored: a null package, no update-time field, or an update-time
	// field with an empty instrument id (nothing is stored then).
	CTopicDepthMarketDataField *MergeUpdate(zelvo_zrk::CFTDCPackage *package, unsigned short topic);

private:
	// Slots of the lookup cache (a power of two).
	static const unsigned FIND_CACHE_SLOTS = 1024;

	// The key record of Find (its topic and instrument id only are read).
	mutable CTopicDepthMarketDataField m_Key;
	// Records found before, each in the slot of its key's hash: a key found once is found
	// again with one comparison instead of a walk down the index (records never move or
	// go, and a key's first record never changes). Empty slots are null.
	mutable CTopicDepthMarketDataField *m_FindCache[FIND_CACHE_SLOTS];
};

#endif

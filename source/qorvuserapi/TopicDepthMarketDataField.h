// One stored depth-market-data record of the user API: the whole depth market data of
// one instrument followed by the topic it arrived on. Incremental market data is merged
// into such records (TopicDepthMarketDataStorage.h).
//
// Copying a record copies every member by its own rule: a text longer than one byte
// keeps at most its size minus one characters and always ends in a NUL inside the
// member (so a text received without one is cut, never overread), the one-character
// member and the integers are copied as they are, and each double goes through the
// small-value rule (DepthValue).
#ifndef QORV_TOPIC_DEPTH_MARKET_DATA_FIELD_H
#define QORV_TOPIC_DEPTH_MARKET_DATA_FIELD_H

#include <cstddef>
#include <cstring>

#include "QorvFtdcUserApiStruct.h"

// The small-value rule of stored prices: a value strictly between -1e-9 and 1e-9 is
// noise and becomes exactly 0; every other value (the bounds included, NaN and the
// "no value" mark) is kept.
inline double DepthValue(double value)
{
	return (value > -1e-9 && value < 1e-9) ? 0.0 : value;
}

// Copies a text of a record member into another: at most limit characters (and never
// beyond either member), the rest of the destination filled with NULs, so the
// destination always ends in a NUL. The source need not hold a NUL.
inline void CopyDepthText(char *dst, size_t dstSize, const char *src, size_t srcSize, size_t limit)
{
	if (dstSize == 0)
		return;
	if (limit > dstSize - 1)
		limit = dstSize - 1;
	if (limit > srcSize)
		limit = srcSize;
	const void *nul = memchr(src, '\0', limit);
	size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - src) : limit;
	memcpy(dst, src, length);
	memset(dst + length, 0, dstSize - length);
}

template <size_t N, size_t M>
inline void CopyDepthText(char (&dst)[N], const char (&src)[M], size_t limit = N - 1)
{
	CopyDepthText(dst, N, src, M, limit);
}

struct CTopicDepthMarketDataField : public CFTDQorvDepthMarketDataField
{
	// Every member empty or 0, topic 0.
	CTopicDepthMarketDataField() : TopicID(0) {}
	CTopicDepthMarketDataField(const CTopicDepthMarketDataField &other);
	// The copy rule above.
	CTopicDepthMarketDataField &operator=(const CTopicDepthMarketDataField &other);

	// The topic (sequence series) whose incremental packages built the record.
	unsigned short TopicID;
};

#endif

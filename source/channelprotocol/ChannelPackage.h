// The bytes read from a channel, before the protocol layers cut them: a buffer of a
// fixed size without front reserve. On a stream the unread tail of the last read stays
// and the next read appends to it.
#ifndef ZRK_CHANNEL_PACKAGE_H
#define ZRK_CHANNEL_PACKAGE_H

#include "channelprotocol/Package.h"

namespace zelvo_zrk {

class CChannel;

class CChannelPackage : public CPackage
{
public:
	explicit CChannelPackage(int size);
	~CChannelPackage() override;

	// One read from the channel into the free room: on a datagram channel the view
	// becomes the datagram; on a stream the unread bytes move to the buffer start and
	// the read appends behind them. Returns the read's result (bytes, 0 for nothing now,
	// -1 closed or failed). A stream buffer that is full can never complete its package:
	// -1 without reading.
	int ReadFromChannel(CChannel *channel);
	// Whether the last stream read moved bytes but fewer than the room it asked for.
	bool LastReadWasShort() const { return m_bLastReadShort; }

private:
	bool m_bLastReadShort = false;
};

} // namespace zelvo_zrk

#endif

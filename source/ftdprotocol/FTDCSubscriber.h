// What an FTDC session hands received packages to: a subscriber takes the packages of
// one series in sequence; a response callback takes whatever no subscriber takes.
#ifndef ZRK_FTDC_SUBSCRIBER_H
#define ZRK_FTDC_SUBSCRIBER_H

#include <cstdint>

namespace zelvo_zrk {

class CFTDCPackage;
class CFTDCSession;

class CFtdcRspCallback
{
public:
	virtual ~CFtdcRspCallback() {}
	virtual int HandleResponse(CFTDCPackage *package, CFTDCSession *session) = 0;
};

class CFTDCSubscriber
{
public:
	virtual ~CFTDCSubscriber() {}
	// The communication phase of the series; a new phase restarts the received count.
	virtual void SetCommPhaseNo(uint16_t phase) = 0;
	// The series the subscriber takes.
	virtual uint16_t GetSequenceSeries() = 0;
	// How many packages of the series it has taken in the current phase (the last
	// SequenceNo it accepted).
	virtual int GetReceivedCount() = 0;
	// The next package of the series (SequenceNo = the received count + 1), as a
	// version-10 package. The subscriber counts it itself.
	virtual void HandleMessage(CFTDCPackage *package) = 0;
};

} // namespace zelvo_zrk

#endif

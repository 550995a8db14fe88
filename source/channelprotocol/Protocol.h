// A layer of a connection's protocol stack. Sending goes down without copying: each
// layer writes its header into the room in front of the same buffer and pushes the
// package to its lowers. Receiving goes up: a layer cuts the bytes it gets from below
// into packages and hands each to the upper layer registered under the id the package
// names, or to a default callback.
#ifndef ZRK_PROTOCOL_H
#define ZRK_PROTOCOL_H

#include <cstdint>
#include <vector>

#include "channelprotocol/Package.h"
#include "event/EventHandler.h"

namespace zelvo_zrk {

class CProtocol;

class CProtocolCallback
{
public:
	// Takes a received package from the layer from.
	virtual int HandlePackage(CPackage *package, CProtocol *from) = 0;
	virtual ~CProtocolCallback() {}
};

class CProtocol : public CProtocolCallback, public CEventHandler
{
public:
	// headerReserve: the bytes of this layer's own header. received and send are owned
	// (released by the destructor) and may be null for a layer without them.
	CProtocol(CReactor *reactor, int headerReserve, CPackage *received, CPackage *send);
	~CProtocol() override;
	CProtocol(const CProtocol &) = delete;
	CProtocol &operator=(const CProtocol &) = delete;

	// The cutter: validates the package's view package by package and passes each up.
	// Returns the result of the last package passed up (0 when none), the negative
	// result of an upper that refused one (not consumed: it stays at the front of the
	// view), or the invalid result of a package that failed validation. Once the
	// connection under the stack has ended (IsClosed), nothing more is passed up: the
	// rest of the view is left and -1 returned.
	int HandlePackage(CPackage *package, CProtocol *from) override;

	// True once the connection under this stack has ended (its session disconnected or
	// failed, also from inside a callback of this very read): nothing it received may be
	// delivered any more. Asked of the first lower; the bottom layer knows.
	virtual bool IsClosed() const;

	// Stacks this layer on lower under protocolId: the header reserve grows by the
	// lower's, and this layer joins the end of the lower's upper chain (once).
	virtual void AttachLower(CProtocol *lower, int protocolId);
	// Unstacks this layer from lower.
	virtual void DetachLower(CProtocol *lower);
	// Finishes the package's header (MakePackage) and pushes it to every lower.
	virtual int Send(CPackage *package);
	// The router: pops the package's header and hands it to the upper of its active id;
	// without one, to the default callback with the header still in front; else drops it.
	virtual int OnRecvPackage(CPackage *package);
	// An invalid package was received; the base does nothing.
	virtual int OnRecvErrorPackage(CPackage *package);
	// A package handed down by an upper; the base sends it on.
	virtual int Push(CPackage *package, CProtocol *upper);
	virtual int MakePackage(CPackage *package);

	int GetProtocolId() const { return m_nProtocolId; }
	// Front room a package sent from this layer needs for this and every lower header.
	int GetHeaderReserve() const { return m_nHeaderReserve; }
	void SetDefaultCallback(CProtocolCallback *callback) { m_pDefaultCallback = callback; }
	CProtocolCallback *GetDefaultCallback() const { return m_pDefaultCallback; }
	// The handler (a session) that receives this layer's error events.
	void SetEventTarget(CEventHandler *target) { m_pEventTarget = target; }
	CEventHandler *GetEventTarget() const { return m_pEventTarget; }
	const std::vector<CProtocol *> &GetLowers() const { return m_lowers; }
	CProtocol *GetFirstUpper() const { return m_pUppers; }
	CProtocol *GetNextUpper() const { return m_pNext; }

protected:
	// Sends an event to the event target at once (on the reactor thread), when one is
	// set; the layer itself is the pointer parameter.
	void RaiseEvent(int id, uint32_t param);

	CPackage *m_pRecvPackage;
	CPackage *m_pSendPackage;
	std::vector<CProtocol *> m_lowers;
	CProtocol *m_pUppers;
	CProtocol *m_pNext;
	int m_nHeaderReserve;
	int m_nProtocolId;
	CProtocolCallback *m_pDefaultCallback;
	CEventHandler *m_pEventTarget;

private:
	// Removes from the upper chain the first layer with the given protocol id.
	void RemoveUpper(int protocolId);
};

} // namespace zelvo_zrk

#endif

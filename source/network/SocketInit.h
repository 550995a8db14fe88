// Starts the socket layer once when the library is loaded (one static per library).
#ifndef ZRK_SOCKET_INIT_H
#define ZRK_SOCKET_INIT_H

namespace zelvo_zrk {

class CSocketInit
{
public:
	// A socket layer that cannot start is a fatal stop ("Can not init socket").
	CSocketInit();
	virtual ~CSocketInit() {}
	CSocketInit(const CSocketInit &) = delete;
	CSocketInit &operator=(const CSocketInit &) = delete;
};

} // namespace zelvo_zrk

#endif

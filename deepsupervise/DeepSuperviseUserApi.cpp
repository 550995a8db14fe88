// The exported base class's own members: its constructors and assignments, its
// destructor, and the EncryptData body a derived class inherits when it overrides
// nothing (it writes nothing and reports success).
#include "DeepSuperviseUserApi.h"

namespace zelvo_deep_supervise {

CDeepSuperviseUserApi::CDeepSuperviseUserApi() {}

CDeepSuperviseUserApi::CDeepSuperviseUserApi(const CDeepSuperviseUserApi &) {}

CDeepSuperviseUserApi::CDeepSuperviseUserApi(CDeepSuperviseUserApi &&) {}

CDeepSuperviseUserApi &CDeepSuperviseUserApi::operator=(const CDeepSuperviseUserApi &)
{
	return *this;
}

CDeepSuperviseUserApi &CDeepSuperviseUserApi::operator=(CDeepSuperviseUserApi &&)
{
	return *this;
}

CDeepSuperviseUserApi::~CDeepSuperviseUserApi() {}

int CDeepSuperviseUserApi::EncryptData(const char *, int, DS_ENCRYPT_TYPE, char *, int, int &)
{
	return 0;
}

} // namespace zelvo_deep_supervise

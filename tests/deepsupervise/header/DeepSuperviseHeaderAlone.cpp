// The deep-supervise API header alone: it needs nothing but itself.
#include "DeepSuperviseUserApi.h"

int DeepSuperviseHeaderAlone(zelvo_deep_supervise::CDeepSuperviseUserApi *api)
{
	zelvo_deep_supervise::DSUserInfo info = {};
	info.EncryptType = zelvo_deep_supervise::DS_ENCRYPT_RSA_PKCS1;
	int length = 0;
	char out[16];
	return api->PrepareUserCertificate(&info, out, static_cast<int>(sizeof(out)), &length);
}

// The exported interface: its slots, its factory, deletion through it, its export from
// both libraries, and one object used from several threads.
#include <atomic>
#include <memory>
#include <thread>

#include <dlfcn.h>

#include "DeepSuperviseTestSupport.h"
#include "deepsupervise/DeepSuperviseUserApiImpl.h"

using namespace zelvo_deep_supervise;
using namespace ds_test;

namespace {

// Overrides every pure slot and nothing else: EncryptData keeps the base body.
class CMinimalApi : public CDeepSuperviseUserApi
{
public:
	int PrepareUserCertificate(const DSUserInfo *, char *, int, int *) override { return 1; }
	int RegisterRspUserCertificate(const char *) override { return 1; }
	int GetUserLocalSystemInfo(char *, int, int *, char *) override { return 1; }
	int GetOfflineInfo(char *, int, int *, const char *, const char *) override { return 1; }
	int GetUserLocalSystemInfoWithKeyInfo(char *, int, int *, char *) override { return 1; }
	int EncryptAdditionalInfo(const DSAdditionalInfo *, char *, int, int *) override { return 1; }
	int EncryptOfflineInfo(const DSOfflineRecord *, char *, int, int *) override { return 1; }
	int SubmitInfoToStream(char *, int, const char *, int) override { return 1; }
	bool CheckAdditionalEncryptedInfo(char *, int *, DSAdditionalKeyInfo *) override { return false; }
	int CheckProxyUserCertificate(const DSUserInfo *, const char *, char *, int, int *) override { return 1; }
	int CheckSourceEncryptCertificate(const DSUserInfo *, const char *, char *, int, int *) override { return 1; }
	int RegisterSourcePubKey(const DSSourcePubKey *) override { return 1; }
	int Reserved() override { return 1; }
};

typedef CDeepSuperviseUserApi *(*TFactory)();
const char FACTORY_SYMBOL[] = "_ZN20zelvo_deep_supervise21CDeepSuperviseUserApi26CreateDeepSuperviseUserApiEv";

} // namespace

TEST(DeepSuperviseApi, ReservedSlotsAndTheBaseEncryptData)
{
	std::unique_ptr<CDeepSuperviseUserApi> api(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	ASSERT_NE(nullptr, api);
	EXPECT_EQ(0, api->Reserved());
	EXPECT_STREQ("", static_cast<CDeepSuperviseUserApiImpl *>(api.get())->GetCore()->GetReservedInfo());

	CMinimalApi minimal;
	char out[16];
	memset(out, 'x', sizeof(out));
	int length = 77;
	EXPECT_EQ(0, minimal.EncryptData("data", 4, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
	EXPECT_EQ(77, length);
	EXPECT_EQ(std::string(sizeof(out), 'x'), std::string(out, sizeof(out)));

	// Copy and assignment of the interface exist and return the object itself.
	CMinimalApi other(minimal);
	EXPECT_EQ(&other, &(other = minimal));
	EXPECT_EQ(&other, &(other = std::move(minimal)));
}

TEST(DeepSuperviseApi, SlotOrder)
{
	// The slots sit in the vtable in the order of the interface; the destructor follows
	// them. Slot 12 (Reserved) of a factory object answers 0, slot 13 is EncryptData.
	std::unique_ptr<CDeepSuperviseUserApi> api(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	void **vtable = *reinterpret_cast<void ***>(api.get());
	typedef int (*TReserved)(CDeepSuperviseUserApi *);
	EXPECT_EQ(0, reinterpret_cast<TReserved>(vtable[12])(api.get()));
	typedef int (*TEncrypt)(CDeepSuperviseUserApi *, const char *, int, DS_ENCRYPT_TYPE, char *, int, int &);
	char out[512];
	int length = 0;
	CStdoutCapture capture;
	EXPECT_EQ(-3, reinterpret_cast<TEncrypt>(vtable[13])(api.get(), "x", 1, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
	EXPECT_NE(std::string::npos, capture.Finish().find("EncryptData, public key is not registerd !"));
}

TEST(DeepSuperviseApi, ObjectsHoldIndependentKeys)
{
	std::unique_ptr<CDeepSuperviseUserApi> first(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	std::unique_ptr<CDeepSuperviseUserApi> second(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	DSSourcePubKey key = MakeSourceKey(TestSourcePublicPem(), '1', "V");
	ASSERT_EQ(0, first->RegisterSourcePubKey(&key));
	char out[512];
	int length = 0;
	EXPECT_EQ(0, first->EncryptData("x", 1, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
	CStdoutCapture quiet;
	EXPECT_EQ(-3, second->EncryptData("x", 1, DS_ENCRYPT_RSA_PKCS1, out, sizeof(out), length));
	// The second may still register once.
	EXPECT_EQ(0, second->RegisterSourcePubKey(&key));
}

TEST(DeepSuperviseApi, ExportedByBothLibraries)
{
	for (const char *path : {QORV_TRADER_LIBRARY_PATH, QORV_MDUSER_LIBRARY_PATH})
	{
		void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(nullptr, library) << path << ": " << dlerror();
		TFactory factory = reinterpret_cast<TFactory>(dlsym(library, FACTORY_SYMBOL));
		ASSERT_NE(nullptr, factory) << path;
		EXPECT_NE(nullptr, dlsym(library, "_ZTIN20zelvo_deep_supervise21CDeepSuperviseUserApiE")) << path;
		// The core stays inside the library.
		EXPECT_EQ(nullptr, dlsym(library, "_ZN20zelvo_deep_supervise18CDeepSuperviseImplC1Ev")) << path;

		CDeepSuperviseUserApi *api = factory();
		ASSERT_NE(nullptr, api);
		EXPECT_EQ(0, api->Reserved());
		char text[64] = "";
		EXPECT_EQ(0, api->SubmitInfoToStream(text, sizeof(text), "a@b", 3));
		EXPECT_STREQ("a&atb@", text);
		delete api;
		// The library stays loaded: the framework's registries live as long as the
		// process, and an unload would leave them unreachable.
	}
}

TEST(DeepSuperviseApi, OneObjectFromSeveralThreads)
{
	// The user API calls one object from the application's threads and its reactor
	// thread: the object serialises the calls itself.
	std::unique_ptr<CDeepSuperviseUserApi> api(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	CDeepSuperviseImpl *core = static_cast<CDeepSuperviseUserApiImpl *>(api.get())->GetCore();
	core->RegisterDefaultSourcePubKey();
	std::atomic<int> failures(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
	{
		threads.emplace_back([&, t] {
			for (int i = 0; i < 15; i++)
			{
				char out[4096];
				int length = 0;
				if (t == 0)
				{
					core->RegisterDefaultSourcePubKey();
					continue;
				}
				if (api->GetOfflineInfo(out, sizeof(out), &length, "thread", "text") != 0 ||
					!api->CheckAdditionalEncryptedInfo(out, &length, nullptr) || length != 344)
				{
					failures++;
				}
			}
		});
	}
	for (std::thread &thread : threads)
	{
		thread.join();
	}
	EXPECT_EQ(0, failures.load());
}

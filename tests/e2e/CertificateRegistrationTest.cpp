// Certificate files registered through the trader library's RegisterCertificateFile as an
// application with several accounts uses it: one object after another registers its
// files, while the objects made before connect and shake hands. Through the public
// headers and the shipped library, against the test front program over ssl:// (a
// process of its own), each test in a process of its own (what a library registered
// lasts as long as its process).
//
//   - a registration made while another object's handshake is verifying the front (the
//     verification held by a hook) leaves that handshake whole: it completes and logs in;
//   - every registered CA is trusted: a later registration of another CA adds to what
//     the contexts trust, whether contexts were made between the registrations or not;
//   - files that are no certificate or key (/dev/zero, /dev/urandom, a file over the
//     bound) are refused with the code of their place in bounded time and memory, a file
//     just within the bound and files passed through pipes are taken;
//   - a CA file is parsed one PEM block at a time, the text between blocks never: a hook
//     on OpenSSL's memory BIOs sees how much text each parse is given, while another
//     thread forks without pause;
//   - a registration that fails once accounts are logged in (a file missing, empty or a
//     folder, a wrong password, a key of another certificate, memory that cannot be had:
//     AllocationFailure.h) changes nothing that later connects and reconnects use.
//
// The program defines X509_verify_cert and BIO_new_mem_buf itself, so the library's calls
// (and OpenSSL's own) come here first; each runs its hook and then the real call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "AllocationFailure.h"
#include "LoginObject.h"
#include "QorvFtdcTraderApi.h"
#include "support/FreshProcess.h"
#include "support/FrontProgram.h"
#include "support/ResidentMemory.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

namespace {

// The hooks' state.
std::atomic<bool> g_bHoldVerification{false};
std::atomic<int> g_nVerificationsHeld{0};
// Set on the thread whose memory BIOs are measured.
thread_local bool t_bMeasureMemoryBios = false;
std::atomic<long> g_nLargestMemoryBio{0};
std::atomic<int> g_nMemoryBios{0};

// The library shakes hands on its connect thread, named "con".
bool OnConnectThread()
{
	char name[16] = "";
	pthread_getname_np(pthread_self(), name, sizeof(name));
	return strcmp(name, "con") == 0;
}

} // namespace

// The verification of a peer's certificate chain, held while the test says so when the
// library's connect thread makes it.
extern "C" int X509_verify_cert(X509_STORE_CTX *context)
{
	typedef int (*TReal)(X509_STORE_CTX *);
	static TReal real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "X509_verify_cert"));
	if (g_bHoldVerification.load() && OnConnectThread()) {
		g_nVerificationsHeld++;
		while (g_bHoldVerification.load())
			usleep(1000);
	}
	return real(context);
}

// A BIO over memory: how much text it is given, on the measured thread.
extern "C" BIO *BIO_new_mem_buf(const void *data, int length)
{
	typedef BIO *(*TReal)(const void *, int);
	static TReal real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "BIO_new_mem_buf"));
	if (t_bMeasureMemoryBios) {
		long size = length >= 0 ? length : static_cast<long>(strlen(static_cast<const char *>(data)));
		g_nMemoryBios++;
		long largest = g_nLargestMemoryBio.load();
		while (size > largest && !g_nLargestMemoryBio.compare_exchange_weak(largest, size)) {
		}
	}
	return real(data, length);
}

// What a file's size or kind does is no matter of threads, and the thread sanitizer
// slows a read of many megabytes tenfold: those tests run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THE_THREAD_SANITIZER() GTEST_SKIP() << "reads of many megabytes: run in the other builds"
#else
#define SKIP_UNDER_THE_THREAD_SANITIZER() (void)0
#endif

namespace {

// The library's bounds: the most a certificate, key or CA file may hold, and the most
// one PEM block may.
const size_t FILE_BOUND = 16 * 1024 * 1024;
const size_t BLOCK_BOUND = 256 * 1024;

// Generous nets against hangs (a login takes milliseconds; a registration that reads a
// device without end never returns).
const int LOGIN_BOUND_MS = 30000;
const int REGISTRATION_BOUND_MS = 30000;

// The client's certificate and encrypted key with the CA file given (a name of the test
// certificates, or a path).
int Register(CQorvFtdcTraderApi *api, const CTestCertificates &certificates, const std::string &ca)
{
	std::string caPath = ca.find('/') == std::string::npos ? certificates.Path(ca) : ca;
	return api->RegisterCertificateFile(certificates.Path("client.pem").c_str(), certificates.Path("client.key").c_str(),
		caPath.c_str(), CTestCertificates::KEY_PASSWORD);
}

// Lines of text without a PEM block, as long as asked.
std::string Padding(size_t size)
{
	std::string text = "# nothing but words between the certificates of a bundle, line after line\n";
	while (text.size() < size)
		text += text;
	text.resize(size);
	text.back() = '\n';
	return text;
}

// Runs the registration on a thread of its own; false when it did not return within the
// bound (the process then cannot go on: the test ends it).
template <class TRegister>
bool RegisterWithinBound(TRegister registration, int *result)
{
	std::atomic<bool> done{false};
	std::thread registrar([&] {
		*result = registration();
		done = true;
	});
	if (!WaitFor([&] { return done.load(); }, REGISTRATION_BOUND_MS)) {
		registrar.detach();
		return false;
	}
	registrar.join();
	return true;
}

// Forks children that end at once, one every millisecond or so, until stopped; the
// longest a fork took in the parent.
class CForker
{
public:
	CForker()
		: m_Thread([this] {
			  while (!m_bStop.load()) {
				  auto start = std::chrono::steady_clock::now();
				  pid_t child = fork();
				  if (child == 0)
					  _exit(0);
				  auto took = std::chrono::steady_clock::now() - start;
				  long us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
				  if (us > m_nLongestUs)
					  m_nLongestUs = us;
				  if (child > 0) {
					  waitpid(child, nullptr, 0);
					  m_nForks++;
				  }
				  std::this_thread::sleep_for(std::chrono::milliseconds(1));
			  }
		  })
	{
	}
	~CForker() { Stop(); }
	void Stop()
	{
		m_bStop = true;
		if (m_Thread.joinable())
			m_Thread.join();
	}
	int Forks() const { return m_nForks.load(); }
	long LongestUs() const { return m_nLongestUs.load(); }

private:
	std::atomic<bool> m_bStop{false};
	std::atomic<int> m_nForks{0};
	std::atomic<long> m_nLongestUs{0};
	std::thread m_Thread;
};

} // namespace

TEST(CertificateRegistration, ARegistrationWhileAHandshakeVerifiesLeavesItWhole)
{
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(true, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;

	// The first account registers, starts, and its handshake stops in the middle of
	// verifying the front's certificate.
	g_bHoldVerification = true;
	CLoginObject first(folder.File("first_"), front.Address(), false);
	ASSERT_EQ(Register(first.Api(), certificates, "ca.pem"), 0);
	first.Init();
	bool held = WaitFor([] { return g_nVerificationsHeld.load() > 0; }, LOGIN_BOUND_MS);

	// Meanwhile further accounts register: the same files, then another CA.
	CLoginObject second(folder.File("second_"), front.Address(), false);
	int same = Register(second.Api(), certificates, "ca.pem");
	CLoginObject third(folder.File("third_"), front.Address(), false);
	int other = Register(third.Api(), certificates, "other-ca.pem");
	g_bHoldVerification = false;

	ASSERT_TRUE(held) << "the first handshake never verified the front";
	EXPECT_EQ(same, 0);
	EXPECT_EQ(other, 0);
	// The verification that was held goes on with what it was verifying with, and the
	// account logs in; so do the others, which trust the front's CA still.
	EXPECT_TRUE(first.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
	second.Init();
	third.Init();
	EXPECT_TRUE(second.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
	EXPECT_TRUE(third.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
}

// Two fronts with certificates of two CAs; one account registers each CA. A context made
// between the registrations (the first account logged in already) or none (both
// registered before any connect): either way both fronts are trusted after, also by
// accounts that register nothing themselves.
class EveryRegisteredCa : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(CertificateRegistration, EveryRegisteredCa, ::testing::Bool(),
	[](const ::testing::TestParamInfo<bool> &info) {
		return std::string(info.param ? "LoggedInBetweenTheRegistrations" : "BothRegisteredFirst");
	});

TEST_P(EveryRegisteredCa, StaysTrusted)
{
	RUN_IN_FRESH_PROCESS();
	const bool loginBetween = GetParam();
	CTestCertificates certificates;
	CFrontProgram front(true, &certificates);
	CFrontProgram otherFront(true, &certificates, {}, "server-other");
	ASSERT_TRUE(front.Start()) << front.Output();
	ASSERT_TRUE(otherFront.Start()) << otherFront.Output();
	CScratchFolder folder;

	CLoginObject first(folder.File("first_"), front.Address(), false);
	ASSERT_EQ(Register(first.Api(), certificates, "ca.pem"), 0);
	if (loginBetween) {
		first.Init();
		ASSERT_TRUE(first.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
	}
	CLoginObject second(folder.File("second_"), otherFront.Address(), false);
	ASSERT_EQ(Register(second.Api(), certificates, "other-ca.pem"), 0);
	if (!loginBetween)
		first.Init();
	second.Init();
	EXPECT_TRUE(first.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
	EXPECT_TRUE(second.WaitLogins(1, LOGIN_BOUND_MS)) << otherFront.Output();

	CLoginObject third(folder.File("third_"), front.Address());
	CLoginObject fourth(folder.File("fourth_"), otherFront.Address());
	EXPECT_TRUE(third.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
	EXPECT_TRUE(fourth.WaitLogins(1, LOGIN_BOUND_MS)) << otherFront.Output();
}

// Each of the three files in turn is a device without end or a file over the bound: the
// registration returns that file's code at once, and the memory it took is bounded. A
// file that holds its certificate or key just within the bound is taken.
TEST(CertificateRegistration, FilesOfAnySizeOrKindAreReadUpToTheBound)
{
	SKIP_UNDER_THE_THREAD_SANITIZER();
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CScratchFolder folder;
	// The real file's text, then padding that takes the file over the bound or leaves it
	// just within.
	auto padded = [&](const std::string &name, bool over) {
		std::string text = ReadWholeFile(certificates.Path(name));
		std::string path = folder.File((over ? "over-" : "within-") + name);
		size_t size = over ? FILE_BOUND + 1 : FILE_BOUND - 1024;
		EXPECT_TRUE(WriteWholeFile(path, text + Padding(size - text.size())));
		return path;
	};
	struct TSlot
	{
		const char *name; // the test certificates' file in this place
		int code;         // the code of a bad file in this place
	};
	const TSlot slots[] = {{"ca.pem", -1}, {"client.pem", -2}, {"client.key", -3}};
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
	for (const TSlot &slot : slots) {
		struct TSource
		{
			std::string name;
			std::string path;
			bool taken;
		};
		const TSource sources[] = {
			{"/dev/zero", "/dev/zero", false},
			{"/dev/urandom", "/dev/urandom", false},
			{"a file over the bound", padded(slot.name, true), false},
			{"a file just within the bound", padded(slot.name, false), true},
		};
		for (const TSource &source : sources) {
			SCOPED_TRACE(std::string(slot.name) + " from " + source.name);
			std::string files[3] = {certificates.Path("client.pem"), certificates.Path("client.key"),
				certificates.Path("ca.pem")};
			files[slot.code == -1 ? 2 : slot.code == -2 ? 0 : 1] = source.path;
			ASSERT_TRUE(ResetResidentPeak());
			long before = PeakResidentKilobytes();
			int result = 1;
			bool returned = RegisterWithinBound(
				[&] {
					return api->RegisterCertificateFile(files[0].c_str(), files[1].c_str(), files[2].c_str(),
						CTestCertificates::KEY_PASSWORD);
				},
				&result);
			if (!returned) {
				ADD_FAILURE() << "the registration did not return";
				fflush(stdout);
				_exit(1);
			}
			EXPECT_EQ(result, source.taken ? 0 : slot.code);
			// The bound's own memory and a copy while it grows (and a sanitizer's shadow of
			// them: some 90 MB under ThreadSanitizer), far below what a read without end
			// takes (gigabytes).
			long grown = PeakResidentKilobytes() - before;
			EXPECT_LT(grown, 16 * static_cast<long>(FILE_BOUND / 1024)) << grown << " kB";
		}
	}
	api->Release();
}

// A CA file and a private key that come through pipes, as /dev/fd names them, are read
// like files: the account logs in with them.
TEST(CertificateRegistration, FilesThroughPipesAreTaken)
{
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(true, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	// Each text fits in a pipe's buffer: written whole before the registration reads it.
	auto piped = [](const std::string &text, int *readEnd) {
		int ends[2];
		EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
		EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(ends[1]);
		*readEnd = ends[0];
		return "/dev/fd/" + std::to_string(ends[0]);
	};
	int caEnd = -1;
	int keyEnd = -1;
	std::string ca = piped(ReadWholeFile(certificates.Path("ca.pem")), &caEnd);
	std::string key = piped(ReadWholeFile(certificates.Path("client.key")), &keyEnd);

	CLoginObject account(folder.FlowPath(), front.Address(), false);
	EXPECT_EQ(account.Api()->RegisterCertificateFile(certificates.Path("client.pem").c_str(), key.c_str(), ca.c_str(),
				  CTestCertificates::KEY_PASSWORD),
		0);
	close(caEnd);
	close(keyEnd);
	account.Init();
	EXPECT_TRUE(account.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();
}

// A CA file with much text between its blocks, a block that never ends or one too long
// to be a certificate: no parse is given more than one block, whatever the file holds, so
// a fork made meanwhile waits for one short parse at most.
TEST(CertificateRegistration, EachParseIsGivenOneBlockAtMost)
{
	SKIP_UNDER_THE_THREAD_SANITIZER();
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CScratchFolder folder;
	const std::string ca = ReadWholeFile(certificates.Path("ca.pem"));
	const std::string other = ReadWholeFile(certificates.Path("other-ca.pem"));
	// Base64 lines without an end, as long as asked.
	auto body = [](size_t size) {
		std::string text = std::string(64, 'A') + "\n";
		while (text.size() < size)
			text += text;
		return text;
	};
	struct TCase
	{
		const char *name;
		std::string text;
		int result;
	};
	const TCase cases[] = {
		{"much text between two certificates", ca + Padding(FILE_BOUND - 64 * 1024) + other, 0},
		{"a block that never ends", ca + "-----BEGIN CERTIFICATE-----\n" + body(FILE_BOUND / 2), -1},
		{"a block too long to be a certificate",
			ca + "-----BEGIN CERTIFICATE-----\n" + body(BLOCK_BOUND) + "-----END CERTIFICATE-----\n", -1},
	};
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.name);
		std::string path = folder.File("bundle.pem");
		ASSERT_TRUE(WriteWholeFile(path, item.text));
		g_nLargestMemoryBio = 0;
		g_nMemoryBios = 0;
		CForker forker;
		t_bMeasureMemoryBios = true;
		int result = Register(api, certificates, path);
		t_bMeasureMemoryBios = false;
		// At least one fork beside the registration's end.
		WaitFor([&] { return forker.Forks() > 0; }, REGISTRATION_BOUND_MS);
		forker.Stop();
		EXPECT_EQ(result, item.result);
		EXPECT_GT(g_nMemoryBios.load(), 0);
		EXPECT_LE(g_nLargestMemoryBio.load(), static_cast<long>(BLOCK_BOUND));
		EXPECT_GT(forker.Forks(), 0);
		RecordProperty(std::string("longest fork (us), ") + item.name, std::to_string(forker.LongestUs()));
	}
	api->Release();
}

// A front that requires client certificates signed by its CA; one account registered good
// files and is logged in. Then registrations fail, of each kind, made by an object that
// is never started: each returns its code and changes nothing the connects use (only the
// CA certificates it could read are trusted from then on). After each, a new account that
// registers nothing logs in with the certificate of before, and the good files are
// registered again. At the end, after one more failure, the account that was logged in
// all along logs in again once its front has restarted.
TEST(CertificateRegistration, AFailedRegistrationLeavesTheConnectsAsTheyWere)
{
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(true, &certificates, {"--ca", certificates.Path("ca.pem")});
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	const std::string empty = folder.File("empty.pem");
	ASSERT_TRUE(WriteWholeFile(empty, ""));

	CLoginObject first(folder.File("first_"), front.Address(), false);
	ASSERT_EQ(Register(first.Api(), certificates, "ca.pem"), 0);
	first.Init();
	ASSERT_TRUE(first.WaitLogins(1, LOGIN_BOUND_MS)) << front.Output();

	int accounts = 0;
	auto newAccountLogsIn = [&](const std::string &after) {
		CLoginObject account(folder.File("account" + std::to_string(accounts++) + "_"), front.Address());
		EXPECT_TRUE(account.WaitLogins(1, LOGIN_BOUND_MS)) << "no login after " << after << "\n" << front.Output();
	};
	CQorvFtdcTraderApi *registrar = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.File("registrar_").c_str());

	struct TFailure
	{
		const char *what;
		std::string certificate;
		std::string key;
		std::string ca;
		const char *password;
		int code;
	};
	const std::string certificate = certificates.Path("client.pem");
	const std::string key = certificates.Path("client.key");
	const std::string ca = certificates.Path("ca.pem");
	const char *password = CTestCertificates::KEY_PASSWORD;
	const TFailure failures[] = {
		{"a CA file that is missing", certificate, key, folder.File("missing.pem"), password, -1},
		{"an empty CA file", certificate, key, empty, password, -1},
		{"a CA file that is a folder", certificate, key, folder.File(""), password, -1},
		{"a certificate file that is missing", folder.File("missing.pem"), key, ca, password, -2},
		{"an empty certificate file", empty, key, ca, password, -2},
		{"a key file that is missing", certificate, folder.File("missing.key"), ca, password, -3},
		{"a wrong key password", certificate, key, ca, "not-the-password", -3},
		// A certificate rotated before its key is in place.
		{"the key of another certificate", certificates.Path("client-plain.pem"), key, ca, password, -3},
		{"a key of another type", certificate, certificates.Path("other-type.key"), ca, password, -4},
	};
	for (const TFailure &failure : failures) {
		SCOPED_TRACE(failure.what);
		EXPECT_EQ(registrar->RegisterCertificateFile(failure.certificate.c_str(), failure.key.c_str(),
					  failure.ca.c_str(), failure.password),
			failure.code);
		newAccountLogsIn(failure.what);
		// The good files again, so that each case starts from them.
		EXPECT_EQ(registrar->RegisterCertificateFile(certificate.c_str(), key.c_str(), ca.c_str(), password), 0);
	}

	// A registration of good files for which memory cannot be had, at each of its
	// allocations in turn.
	for (long n = 1; n < 1000; n++) {
		allocation_failure::Arm(n);
		int code = registrar->RegisterCertificateFile(certificate.c_str(), key.c_str(), ca.c_str(), password);
		if (!allocation_failure::Disarm()) {
			EXPECT_EQ(code, 0);
			break;
		}
		newAccountLogsIn("allocation " + std::to_string(n) + " of a registration failing (code " +
			std::to_string(code) + ")");
		EXPECT_EQ(registrar->RegisterCertificateFile(certificate.c_str(), key.c_str(), ca.c_str(), password), 0);
	}

	// The last registration fails, and the front restarts: the account logged in all
	// along connects again with what it had.
	EXPECT_EQ(registrar->RegisterCertificateFile(certificate.c_str(), key.c_str(), ca.c_str(), "not-the-password"), -3);
	registrar->Release();
	ASSERT_TRUE(front.Restart()) << front.Output();
	EXPECT_TRUE(first.WaitLogins(2, LOGIN_BOUND_MS)) << "no login after the front restarted\n" << front.Output();
}

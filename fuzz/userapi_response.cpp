// Received packages into the user API object: the response callback (login answers with
// their limits and trading day, dissemination notices, every other TID through the
// dispatch), the subscribers of the dialog, query and topic series (flow-control
// retirement, dispatch, counter files) and the dispatch itself, so that every handler
// shape, the market-data merge and the certification answer (joined across packages,
// bounded, verified by the deep-supervise object) see arbitrary packages.
//
// Input: records of [target byte][length, 2 bytes big-endian][package]. The target's low
// bits pick the response callback, one of the subscribers or the dispatch (with the
// header's series); with its high bit set the package's TID is replaced by one of the
// answer TIDs (0x5000-0x509f, 0x7001-0x7003) chosen by the header's first reserved
// word, so that every handler is reached from any package. A package reaches them only
// when it is valid as a whole, as the session's stack delivers it, in a buffer of
// exactly its size so that a read past it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FtdcPackageVersionTrans.h"
#include "qorvuserapi/FtdcUserApiImplBase.h"
#include "qorvuserapi/FtdcUserSubscriber.h"
#include "tests/support/NullUserSpi.h"

using namespace zelvo_zrk;

namespace {

struct TFuzzState
{
	CFtdcUserApiImplBase *api = nullptr;
	CNullUserSpi spi;
	std::vector<unsigned short> series;
};

// The object's files go with the process.
const char *const FILES[] = {"TraderApiresume.con", "Private.con", "Public.con", "00000102.con"};
std::string g_Folder;

void RemoveFiles()
{
	for (const char *name : FILES)
		unlink((g_Folder + "/" + name).c_str());
	rmdir(g_Folder.c_str());
}

TFuzzState &State()
{
	static TFuzzState *state = [] {
		TFuzzState *s = new TFuzzState;
		char folder[] = "/tmp/qorv_fuzz_userapi_XXXXXX";
		if (mkdtemp(folder) == nullptr)
			abort();
		g_Folder = folder;
		atexit(RemoveFiles);
		std::string flowPath = g_Folder + "/";
		s->api = static_cast<CFtdcUserApiImplBase *>(
			CQorvFtdcUserApi::CreateFtdcUserApi(flowPath.c_str(), "TraderApi", g_TraderApiProfile));
		s->api->RegisterSpi(&s->spi);
		s->api->OpenResponseLog("/dev/null");
		s->api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		s->api->SubscribePublicTopic(RESUME_NEW_ONLY);
		s->api->SubscribeTopic(258, RESUME_FROM_START);
		s->series = {SERIES_DIALOG, SERIES_QUERY, SERIES_PRIVATE, SERIES_PUBLIC, 258};
		return s;
	}();
	return *state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	TFuzzState &state = State();
	FtdcPackageVersionTrans trans;
	size_t pos = 0;
	while (pos + 3 <= size) {
		uint8_t target = data[pos];
		size_t length = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
		pos += 3;
		if (length > size - pos)
			length = size - pos;
		std::vector<char> bytes(data + pos, data + pos + length);
		pos += length;
		CFTDCPackage package;
		package.AttachBuffer(bytes.data(), static_cast<int>(bytes.size()));
		if (package.ValidPackage() != static_cast<int>(bytes.size()))
			continue;
		CFTDCPackage *up = trans.ExecUpFtdcPackageChange(&package, 1);
		if (up == nullptr)
			continue;
		if ((target & 0x80) != 0) {
			// 160 TIDs of the 0x50xx answers and the three of 0x70xx.
			uint32_t pick = up->GetReserved1() % 163;
			up->SetTID(pick < 160 ? 0x5000 + pick : 0x7001 + (pick - 160));
		}
		size_t choice = (target & 0x7F) % (state.series.size() + 2);
		if (choice == 0) {
			state.api->HandleResponse(up, nullptr);
			continue;
		}
		if (choice == state.series.size() + 1) {
			state.api->DispatchPackage(up, up->GetSequenceSeries());
			continue;
		}
		CFtdcUserSubscriber *subscriber = state.api->GetSubscriber(state.series[choice - 1]);
		subscriber->CheckFlowControl();
		subscriber->HandleMessage(up);
	}
	return 0;
}

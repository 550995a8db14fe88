// Received packages into the user API object: the response callback (login answers with
// their limits and trading day, dissemination notices, every other TID through the
// dispatch) and the subscribers of the dialog, query and topic series (flow-control
// retirement, dispatch, counter files).
//
// Input: records of [target byte][length, 2 bytes big-endian][package]. The target picks
// the response callback or one of the subscribers; a package reaches them only when it
// is valid as a whole, as the session's stack delivers it, in a buffer of exactly its
// size so that a read past it shows.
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
		size_t choice = target % (state.series.size() + 1);
		if (choice == 0) {
			state.api->HandleResponse(up, nullptr);
			continue;
		}
		CFtdcUserSubscriber *subscriber = state.api->GetSubscriber(state.series[choice - 1]);
		subscriber->CheckFlowControl();
		subscriber->HandleMessage(up);
	}
	return 0;
}

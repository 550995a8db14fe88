// Fuzzes what reaches the deep-supervise module from outside: certification request
// and answer texts (text form, streams, registration) and sealed texts with a
// key-information trailer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "deepsupervise/CertificateStream.h"
#include "deepsupervise/DeepSuperviseImpl.h"

using namespace zelvo_deep_supervise;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// The module's diagnostic lines would only slow the run down.
	if (freopen("/dev/null", "w", stdout) == nullptr)
	{
		return 0;
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);

	std::vector<unsigned char> stream;
	TextToStream(text.c_str(), text.size(), stream);
	DSUserCertRequest request;
	DSUserCertResponse answer;
	ReadRequestStream(data, size, request);
	ReadAnswerStream(data, size, answer);
	ReadRequestStream(stream.data(), stream.size(), request);
	ReadAnswerStream(stream.data(), stream.size(), answer);

	static CDeepSuperviseImpl core;
	core.RegisterRspUserCertificate(text.c_str());

	std::vector<char> sealed(text.c_str(), text.c_str() + text.size() + 1);
	DSAdditionalKeyInfo info;
	int length = 0;
	core.CheckAdditionalEncryptedInfo(sealed.data(), &length, &info);

	char out[512] = "";
	core.SubmitInfoToStream(out, sizeof(out), text.data(), static_cast<int>(size));
	return 0;
}

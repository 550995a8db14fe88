// Both libraries in one process: each registers the dictionary in a registry of its own
// when it loads (a shared registry would stop the second load on a duplicate FieldID),
// exports the depth-market-data record's constructor and keeps the framework hidden.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include "QorvFtdcUserApiStruct.h"

namespace {

const char *const DEPTH_CONSTRUCTOR = "_ZN28CFTDQorvDepthMarketDataFieldC1Ev";
const char *const FRAMEWORK_REGISTRY = "_ZN9zelvo_zrk19GetFieldDescribeMapEv";

typedef void (*TConstructor)(void *);

void CheckLibrary(void *library, const char *path)
{
	SCOPED_TRACE(path);
	ASSERT_NE(nullptr, library) << dlerror();
	TConstructor construct = reinterpret_cast<TConstructor>(dlsym(library, DEPTH_CONSTRUCTOR));
	ASSERT_NE(nullptr, construct);
	EXPECT_EQ(nullptr, dlsym(library, FRAMEWORK_REGISTRY));

	alignas(CFTDQorvDepthMarketDataField) unsigned char storage[sizeof(CFTDQorvDepthMarketDataField)];
	memset(storage, 0xAB, sizeof(storage));
	construct(storage);
	const CFTDQorvDepthMarketDataField *depth = reinterpret_cast<const CFTDQorvDepthMarketDataField *>(storage);
	EXPECT_STREQ("", depth->InstrumentID);
	EXPECT_EQ(0.0, depth->LastPrice);
	EXPECT_EQ(0, depth->Volume);
	EXPECT_EQ(0, depth->TotalAskVolume);
}

} // namespace

TEST(FtdLibraryTest, BothLibrariesLoadTogetherAndExportTheDepthRecordConstructor)
{
	// Kept mapped after dlclose: the libraries never free their library-wide objects
	// (their threads may use them until the process ends), so a real unload would show
	// them as leaks.
	void *trader = dlopen(TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
	void *mduser = dlopen(MDUSER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
	CheckLibrary(trader, TRADER_LIBRARY_PATH);
	CheckLibrary(mduser, MDUSER_LIBRARY_PATH);
	if (mduser != nullptr) {
		EXPECT_EQ(0, dlclose(mduser));
	}
	if (trader != nullptr) {
		EXPECT_EQ(0, dlclose(trader));
	}
}

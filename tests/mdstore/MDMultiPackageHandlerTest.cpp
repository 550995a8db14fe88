/*
 * Checks CMDMultiPackageHandler::GetDepthMarketDataSeries, which decides whether a package is
 * passed on and with which series. Only TID_RtnDepthMarketData is accepted, and the series is the
 * low 16 bits of the RequestId. A rejected, null or header-less package leaves the output series
 * unchanged.
 */
#include <gtest/gtest.h>

#include "ftdfield/FtdData.h"
#include "qorvuserapi/MDMultiPackageHandler.h"

using namespace zelvo_zrk;

// Which multicast packages the handler passes to the dispatch, and with which series.
// (Its calls into the API object are covered where the object itself is tested.)
TEST(MDMultiPackageHandler, OnlyDepthMarketDataWithTheTopicFromRequestId)
{
	// The expected series is RequestId & 0xFFFF: 0x00010007 gives 7, 0xFFFFFFFF gives 0xFFFF, and
	// 0x00030000 gives 0.
	struct TCase
	{
		uint32_t tid;
		uint32_t requestId;
		bool dispatched;
		unsigned short series;
	} cases[] = {
		{TID_RtnDepthMarketData, 0x00010007, true, 7},
		{TID_RtnDepthMarketData, 0xFFFFFFFF, true, 0xFFFF},
		{TID_RtnDepthMarketData, 0x00030000, true, 0},
		{TID_RtnMarketData, 0x00000007, false, 0},
		{TID_MULTICAST_HEARTBEAT, 0x00000007, false, 0},
		{0x1234, 0x00000007, false, 0},
		{0, 0, false, 0},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "TID 0x" << c.tid << " RequestId 0x" << c.requestId);
		// The sequence series is set to 9 below, so a result of 9 would show the series was taken
		// from there instead of from the RequestId.
		CFTDCPackage package;
		package.Allocate(200, 64);
		package.PreparePackage(c.tid, FTDC_CHAIN_LAST);
		package.SetRequestId(c.requestId);
		package.SetSequenceSeries(9);
		// The 0xABCD sentinel shows whether a rejected package still wrote the series.
		unsigned short series = 0xABCD;
		EXPECT_EQ(c.dispatched, CMDMultiPackageHandler::GetDepthMarketDataSeries(&package, &series));
		if (c.dispatched)
			EXPECT_EQ(c.series, series);
		else
			EXPECT_EQ(0xABCD, series);
	}
}

TEST(MDMultiPackageHandler, NoPackageOrNoHeaderIsNotDispatched)
{
	unsigned short series = 0;
	EXPECT_FALSE(CMDMultiPackageHandler::GetDepthMarketDataSeries(nullptr, &series));
	// This package was never allocated or prepared, so it has no header to read.
	CFTDCPackage package;
	EXPECT_FALSE(CMDMultiPackageHandler::GetDepthMarketDataSeries(&package, &series));
}

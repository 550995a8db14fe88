// What the order benchmarks share: the clock they time with, the summary of a run's
// round trips (percentiles, the longest, the stalls) and the order they send, a limit
// order the test front accepts and fills.
#ifndef BENCH_ORDER_TIMES_H
#define BENCH_ORDER_TIMES_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "QorvFtdcTraderApi.h"

namespace bench {

// A round trip over this is a stall: far beyond the path's own cost.
const double STALL_SECONDS = 0.005;

// The steady clock in seconds.
inline double Now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The round trips' times: percentiles and the longest in microseconds, and the stalls.
struct TTimes
{
	double Median = 0;
	double P99 = 0;
	double P999 = 0;
	double Max = 0;
	int Stalls = 0;
	int Count = 0;
};

// The summary of times in seconds (all zero without any).
inline TTimes Summarise(std::vector<double> seconds)
{
	TTimes result;
	if (seconds.empty())
		return result;
	std::sort(seconds.begin(), seconds.end());
	size_t count = seconds.size();
	result.Count = static_cast<int>(count);
	result.Median = seconds[count / 2] * 1e6;
	result.P99 = seconds[std::min(count - 1, count * 99 / 100)] * 1e6;
	result.P999 = seconds[std::min(count - 1, count * 999 / 1000)] * 1e6;
	result.Max = seconds.back() * 1e6;
	result.Stalls = static_cast<int>(seconds.end() - std::upper_bound(seconds.begin(), seconds.end(), STALL_SECONDS));
	return result;
}

// A buy of 2 qv2703 at 4001, open, speculation: accepted, and filled at once by the
// test front's default desk.
inline CFTDQorvInputOrderField Order()
{
	CFTDQorvInputOrderField order;
	snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
	snprintf(order.InvestorID, sizeof(order.InvestorID), "inv01");
	snprintf(order.UserID, sizeof(order.UserID), "bench");
	snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
	snprintf(order.UserOrderLocalID, sizeof(order.UserOrderLocalID), "1");
	order.OrderPriceType = '2';
	order.Direction = '0';
	order.OffsetFlag = '0';
	order.HedgeFlag = '1';
	order.LimitPrice = 4001;
	order.Volume = 2;
	order.TimeCondition = '3';
	order.VolumeCondition = '1';
	order.MinVolume = 1;
	return order;
}

} // namespace bench

#endif

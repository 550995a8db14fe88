// What differs between the trader and the market-data library: the flow-control defaults
// of the dialog and query series and whether a login first submits the terminal's
// information. Each library's facade names its profile when it creates the user API
// object; the object itself is compiled once for both.
#ifndef QORV_USER_API_PROFILE_H
#define QORV_USER_API_PROFILE_H

struct TUserApiProfile
{
	// Dialog series (orders and other trading requests): how many may be unanswered,
	// how many may go out in one second.
	int DialogUnfinishedLimit;
	int DialogPerSecondLimit;
	// Query series: the same, and after how many seconds an unanswered query is given up.
	int QueryUnfinishedLimit;
	int QueryPerSecondLimit;
	int QueryUnfinishedTimeout;
	// Whether ReqUserLogin first sends the terminal's encrypted information.
	bool SubmitTerminalInfo;
};

// The trader library's profile: 200 unanswered orders and 500 per second; one
// unanswered query, given up after 30 seconds, and one per second; terminal information
// before each login.
extern const TUserApiProfile g_TraderApiProfile;
// The market-data library's profile: no practical limits, no terminal information.
extern const TUserApiProfile g_MduserApiProfile;

#endif

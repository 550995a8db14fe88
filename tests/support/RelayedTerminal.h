// A relayed terminal for the proxy certification tests: a deep-supervise object of its
// own whose certification request an API object checks for it.
#ifndef TESTS_SUPPORT_RELAYED_TERMINAL_H
#define TESTS_SUPPORT_RELAYED_TERMINAL_H

#include <cstdio>
#include <cstring>

#include "DeepSuperviseUserApi.h"

// The relayed terminal's user information: app id "relayed-app", authorisation code
// "relayed-code".
inline zelvo_deep_supervise::DSUserInfo RelayedTerminalInfo()
{
	zelvo_deep_supervise::DSUserInfo info;
	memset(&info, 0, sizeof(info));
	snprintf(info.AppID, sizeof(info.AppID), "relayed-app");
	snprintf(info.AuthCode, sizeof(info.AuthCode), "relayed-code");
	info.EncryptType = '1';
	return info;
}

// The relayed terminal's certification request, made by its deep-supervise object into
// the proxy record's request member; the object's result.
template <class TProxyCertIn>
int PrepareRelayedRequest(zelvo_deep_supervise::CDeepSuperviseUserApi *relayed, TProxyCertIn *certIn)
{
	zelvo_deep_supervise::DSUserInfo info = RelayedTerminalInfo();
	int length = 0;
	return relayed->PrepareUserCertificate(&info, certIn->UserCertReqInfo,
		static_cast<int>(sizeof(certIn->UserCertReqInfo)), &length);
}

#endif

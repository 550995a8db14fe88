// The libraries' version: returned by GetVersion and sent with every login.
#ifndef QORV_USER_API_VERSION_H
#define QORV_USER_API_VERSION_H

const char *const USER_API_VERSION = "Win32 Zavel_Brevant_3.04 Q731";
const int USER_API_MAJOR_VERSION = 3;
const int USER_API_MINOR_VERSION = 4;

#endif

/*
 * Values follow the field order; INT_MAX lifts the market-data limits.
 */
#include "qorvuserapi/UserApiProfile.h"

#include <climits>

const TUserApiProfile g_TraderApiProfile = {200, 500, 1, 1, 30, true};
const TUserApiProfile g_MduserApiProfile = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 30, false};

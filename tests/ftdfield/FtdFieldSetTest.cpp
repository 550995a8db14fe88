// Dictionary records through the framework's field sets and the field dump, as the request
// methods and the logs use them: a login answer package carries several types, each read
// back by its own description; the dump prints class and member names and never a secret.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ftdfield/FtdData.h"
#include "ftdprotocol/DumpField.h"
#include "support/DumpText.h"
#include "ftdprotocol/FieldSet.h"

using namespace zelvo_zrk;

namespace {

} // namespace

// CFieldSet(0), then Allocate, Reset and Truncate(0), so the length checked below counts only what
// the three AddField calls write.
TEST(FtdFieldSetTest, LoginAnswerCarriesItsFieldsAndEachReadsBack)
{
	CFieldSet set(0);
	set.Allocate(4096, 64);
	set.Reset();
	set.Truncate(0);

	CFTDQorvRspUserLoginField login;
	strcpy(login.TradingDay, "20240105");
	strcpy(login.UserID, "trader01");
	login.PrivateFlowSize = 12;
	login.ZavelLifeCycle = -7;
	CFTDQorvRspInfoField info;
	strcpy(info.ErrorMsg, "ok");
	CFTDQorvApiReqLimitField limit;
	limit.TradeMaxPerSec = 6;
	limit.QueryUnFinishPerSec = 1;
	ASSERT_TRUE(set.AddField(GetFtdDescribe<CFTDQorvRspUserLoginField>(), &login));
	ASSERT_TRUE(set.AddField(GetFtdDescribe<CFTDQorvRspInfoField>(), &info));
	ASSERT_TRUE(set.AddField(GetFtdDescribe<CFTDQorvApiReqLimitField>(), &limit));
	// Each field costs a 4-byte prefix and then its record's packed size. That gives 3 * 4 for the
	// prefixes plus 182, 85 and 16 for the login, info and limit records, the same sizes
	// GetSingleField returns below.
	EXPECT_EQ(3 * 4 + 182 + 85 + 16, set.Length());

	CFTDQorvApiReqLimitField limitBack;
	// The records are read back in a different order from the one they were added in. This shows
	// GetSingleField finds a field by its description, not by position, and returns the packed
	// size of what it copied out.
	EXPECT_EQ(16, set.GetSingleField(GetFtdDescribe<CFTDQorvApiReqLimitField>(), &limitBack));
	EXPECT_EQ(6, limitBack.TradeMaxPerSec);
	EXPECT_EQ(1, limitBack.QueryUnFinishPerSec);
	CFTDQorvRspUserLoginField loginBack;
	EXPECT_EQ(182, set.GetSingleField(GetFtdDescribe<CFTDQorvRspUserLoginField>(), &loginBack));
	EXPECT_STREQ("trader01", loginBack.UserID);
	EXPECT_EQ(12, loginBack.PrivateFlowSize);
	// A negative value survives the pack and unpack unchanged.
	EXPECT_EQ(-7, loginBack.ZavelLifeCycle);
	CFTDQorvRspInfoField infoBack;
	EXPECT_EQ(85, set.GetSingleField(GetFtdDescribe<CFTDQorvRspInfoField>(), &infoBack));
	EXPECT_STREQ("ok", infoBack.ErrorMsg);
	CFTDQorvDisseminationField absent;
	// A type that was never added reads back as 0, which is the result a caller tests for absence.
	EXPECT_EQ(0, set.GetSingleField(GetFtdDescribe<CFTDQorvDisseminationField>(), &absent));
}

TEST(FtdFieldSetTest, DumpNamesTheMembersAndBlanksSecrets)
{
	CFTDQorvRspInfoField info;
	info.ErrorID = 3;
	strcpy(info.ErrorMsg, "bad");
	// The dump is bracketed: the class name comes first, then each member's name and value, all
	// separated by commas.
	EXPECT_EQ("[CFTDQorvRspInfoField,ErrorID,3,ErrorMsg,bad]", Dump(&info, GetFtdDescribe<CFTDQorvRspInfoField>()));

	CFTDQorvUserPasswordUpdateField update;
	strcpy(update.BrokerID, "0001");
	strcpy(update.UserID, "u1");
	strcpy(update.OldPassword, "old-secret");
	strcpy(update.NewPassword, "new-secret");
	// Both password members keep their names but print an empty value, even though each holds
	// text.
	EXPECT_EQ("[CFTDQorvUserPasswordUpdateField,BrokerID,0001,UserID,u1,OldPassword,,NewPassword,]",
		Dump(&update, GetFtdDescribe<CFTDQorvUserPasswordUpdateField>()));

	CFTDQorvReqUserLoginField login;
	strcpy(login.UserID, "u1");
	strcpy(login.Password, "hunter2");
	strcpy(login.Authenticate2Password, "otp-123");
	strcpy(login.PasswordEncrypt, "1");
	std::string loginText = Dump(&login, GetFtdDescribe<CFTDQorvReqUserLoginField>());
	// Only pieces of the text are checked: neither secret appears, and Password shows an empty
	// value right before the UserProductInfo name.
	EXPECT_EQ(std::string::npos, loginText.find("hunter2"));
	EXPECT_EQ(std::string::npos, loginText.find("otp-123"));
	EXPECT_NE(std::string::npos, loginText.find(",Password,,UserProductInfo,"));
	EXPECT_NE(std::string::npos, loginText.find(",PasswordEncrypt,1]"));

	CFTDAPIQorvTransferMoneyField transfer;
	strcpy(transfer.BankPasswd, "bank-pw");
	strcpy(transfer.AccountPasswd, "acct-pw");
	std::string transferText = Dump(&transfer, GetFtdDescribe<CFTDAPIQorvTransferMoneyField>());
	// Both passwords end in "-pw", so a single search shows that neither one was printed.
	EXPECT_EQ(std::string::npos, transferText.find("-pw"));

	CFTDQorvDSUserInfoField user;
	strcpy(user.AppID, "app");
	strcpy(user.AuthCode, "code-xyz");
	// AuthCode holds text but prints empty, like the password members.
	EXPECT_EQ("[CFTDQorvDSUserInfoField,AppID,app,AuthCode,,EncryptType,]",
		Dump(&user, GetFtdDescribe<CFTDQorvDSUserInfoField>()));
}

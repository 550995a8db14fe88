// A callback object of the internal user API that does nothing: tests derive from it
// and override the callbacks they look at.
#ifndef TESTS_SUPPORT_NULL_USER_SPI_H
#define TESTS_SUPPORT_NULL_USER_SPI_H

#include "qorvuserapi/QorvFtdcUserApi.h"

// Gives each user callback declared here an empty body, so a test derives from this class and
// overrides only the callbacks it checks, while every other response, return and error notice is
// dropped. Each body ignores its arguments, so pointers passed in are neither read, kept nor
// freed. Each declaration carries override, so a callback whose base signature changes stops
// compiling here rather than quietly becoming a separate, never-called method. The virtual
// destructor lets a derived test spy be deleted through a CNullUserSpi pointer.
class CNullUserSpi : public CQorvFtdcUserSpi
{
public:
	virtual ~CNullUserSpi() {}

	void OnFrontConnected() override {}
	void OnQryFrontConnected() override {}
	void OnFrontDisconnected(int) override {}
	void OnQryFrontDisconnected(int) override {}
	void OnHeartBeatWarning(int) override {}
	void OnPackageStart(int, int) override {}
	void OnPackageEnd(int, int) override {}
	void OnRspError(CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspUserLogout(CFTDQorvRspUserLogoutField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspUserPasswordUpdate(CFTDQorvUserPasswordUpdateField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspForceUserExit(CFTDQorvForceUserExitField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspForceUserLogout(CFTDQorvForceUserExitField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspOrderInsert(CFTDQorvInputOrderField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspOrderAction(CFTDQorvOrderActionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQuoteInsert(CFTDQorvInputQuoteField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQuoteAction(CFTDQorvQuoteActionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspForQuote(CFTDQorvReqForQuoteField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspMarginCombAction(CFTDQorvInputMarginCombActionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspUserDeposit(CFTDAPIQorvUserDepositField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspTransferMoney(CFTDAPIQorvTransferMoneyField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRtnFlowMessageCancel(CFTDQorvFlowMessageCancelField *) override {}
	void OnRtnTrade(CFTDQorvTradeField *) override {}
	void OnRtnOrder(CFTDQorvOrderField *) override {}
	void OnErrRtnOrderInsert(CFTDQorvInputOrderField *, CFTDQorvRspInfoField *) override {}
	void OnErrRtnOrderAction(CFTDQorvOrderActionField *, CFTDQorvRspInfoField *) override {}
	void OnRtnInstrumentStatus(CFTDQorvInstrumentStatusField *) override {}
	void OnRtnInvestorAccountDeposit(CFTDQorvInvestorAccountDepositResField *) override {}
	void OnRtnQuote(CFTDQorvRtnQuoteField *) override {}
	void OnErrRtnQuoteInsert(CFTDQorvInputQuoteField *, CFTDQorvRspInfoField *) override {}
	void OnErrRtnQuoteAction(CFTDQorvQuoteActionField *, CFTDQorvRspInfoField *) override {}
	void OnRtnForQuote(CFTDQorvReqForQuoteField *) override {}
	void OnRtnMarginCombinationLeg(CFTDQorvMarginCombinationLegField *) override {}
	void OnRtnMarginCombAction(CFTDQorvInputMarginCombActionField *) override {}
	void OnRtnUserDeposit(CFTDAPIQorvUserDepositField *) override {}
	void OnRspQueryUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryOrder(CFTDQorvOrderField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryTrade(CFTDQorvTradeField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryUserInvestor(CFTDQorvRspUserInvestorField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryTradingCode(CFTDQorvRspTradingCodeField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInvestorAccount(CFTDQorvRspInvestorAccountField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInstrument(CFTDQorvRspInstrumentField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryExchange(CFTDQorvRspExchangeField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInvestorPosition(CFTDQorvRspInvestorPositionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspSubscribeTopic(CFTDQorvDisseminationField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryComplianceParam(CFTDQorvRspComplianceParamField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryTopic(CFTDQorvDisseminationField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryUser(CFTDQorvUserField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInvestorFee(CFTDQorvInvestorFeeField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInvestorMargin(CFTDQorvInvestorMarginField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInvestorCombPosition(CFTDQorvRspInvestorCombPositionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInvestorLegPosition(CFTDQorvRspInvestorLegPositionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryInstrumentGroup(CFTDQorvRspInstrumentGroupField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryClientMarginCombType(CFTDQorvRspClientMarginCombTypeField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspExecOrderInsert(CFTDQorvInputExecOrderField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspExecOrderAction(CFTDQorvInputExecOrderActionField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRtnExecOrder(CFTDQorvExecOrderField *) override {}
	void OnErrRtnExecOrderInsert(CFTDQorvInputExecOrderField *, CFTDQorvRspInfoField *) override {}
	void OnErrRtnExecOrderAction(CFTDQorvInputExecOrderActionField *, CFTDQorvRspInfoField *) override {}
	void OnRtnTransferMoney(CFTDQorvSyncMoneyTransferField *) override {}
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *) override {}
	void OnRspSubMarketData(CFTDQorvSpecificInstrumentField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspUnSubMarketData(CFTDQorvSpecificInstrumentField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRtnMultiChannelHeartBeat(CFTDQorvMultiChannelHeartBeatField *) override {}
	void OnRspQrySystemTime(CFTDQorvRspQrySystemTimeField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspGetMarketTopic(CFTDQorvRspMarketTopicField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspGetMarketData(CFTDQorvRspDepthMarketDataField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryMarginPrefParam(CFTDQorvRspQryMarginPrefParamField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspDSUserCertification(CFTDQorvDSUserCertRspDataField *, CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspDSProxySubmitInfo(CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspDSOfflineInfo(CFTDQorvRspInfoField *, int, bool) override {}
	void OnRspQryQuote(CFTDQorvRtnQuoteField *, CFTDQorvRspInfoField *, int, bool) override {}
};

#endif

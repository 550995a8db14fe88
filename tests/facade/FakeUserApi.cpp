// The internal API object's factory, release and refusal as the facade tests provide
// them: the facade under test gets a recording fake.
#include "FacadeTestSupport.h"

std::vector<CFakeUserApi *> g_CreatedFakes;
int g_ReleasedFakes = 0;

CQorvFtdcUserApi *CQorvFtdcUserApi::CreateFtdcUserApi(const char *pszFlowPath, const char *pszInstanceName,
	const TUserApiProfile &profile)
{
	CFakeUserApi *fake = new CFakeUserApi(pszFlowPath, pszInstanceName, &profile);
	g_CreatedFakes.push_back(fake);
	return fake;
}

bool ReleaseFtdcUserApi(CQorvFtdcUserApi *api)
{
	CFakeUserApi *fake = static_cast<CFakeUserApi *>(api);
	fake->Record("ReleaseFtdcUserApi");
	if (fake->RefuseRelease)
		return false;
	for (CFakeUserApi *&created : g_CreatedFakes) {
		if (created == fake)
			created = nullptr;
	}
	delete fake;
	g_ReleasedFakes++;
	return true;
}

bool IsFtdcUserApiRefused(CQorvFtdcUserApi *api, const char *operation)
{
	CFakeUserApi *fake = static_cast<CFakeUserApi *>(api);
	if (fake->ThrowFromRefusalAsk)
		throw std::bad_alloc();
	fake->RefusalAsks.push_back(operation);
	return fake->Refused;
}

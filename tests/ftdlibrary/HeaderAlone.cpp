// The public records header and nothing else: it must compile on its own.
#include "QorvFtdcUserApiStruct.h"

int HeaderAloneUse()
{
	CFTDQorvRspInstrumentField instrument;
	CFTDQorvDepthMarketDataField *depth = nullptr;
	return instrument.DeliveryYear + static_cast<int>(sizeof(*depth));
}

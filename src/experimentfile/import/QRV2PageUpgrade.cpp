#include "experimentfile/import/QRV2PageUpgrade.h"

#include "experimentfile/IQRVConversionHelper.h"

QRV2PageUpgrade::QRV2PageUpgrade(IQRVConversionHelper& helper, IQRV2MeasurementLookup& lookup)
    : mHelper(helper), mLookup(lookup)
{
}

bool QRV2PageUpgrade::UpgradePage(const std::string&)
{
    return false;
}

bool QRV2PageUpgrade::UpgradePageJson(JsonValue&)
{
    return false;
}

/*
 * Installs the maker through which opening a second-generation package gets its converter, and
 * clears it again with null; the maker captures nothing and passes its caller ownership of each
 * new converter.
 */
#include "experimentfile/import/RegisterQRV2Import.h"

#include "experimentfile/IExperimentFileImport.h"
#include "experimentfile/import/QRV2ExperimentConvert.h"

void RegisterQRV2ExperimentImport()
{
    SetExperimentFileImportMaker([](JsonValue& state, IQRVConversionHelper& helper,
                                    const std::string& appVersion) {
        return std::unique_ptr<IExperimentFileImport>(new QRV2ExperimentConvert(state, helper, appVersion));
    });
}

void UnregisterQRV2ExperimentImport()
{
    SetExperimentFileImportMaker(nullptr);
}

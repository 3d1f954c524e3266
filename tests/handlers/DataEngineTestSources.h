#pragma once

#include "data/api/ICommonCalculationSource.h"
#include "data/api/IRepository.h"
#include "shell/DataEngineController.h"
#include "shell/EngineTestTools.h"

#include <QString>

#include <string>

// A calculated measurement registered in the running engine's repository; its id as the page writes it.
inline std::string CreateCalculationOnEngine(const QString& name = QStringLiteral("Speed"))
{
    std::string id;
    RunOn(DataEngineController::GetWorker(), [&] {
        ZData::IRepository* repository = ZData::GetRepository();
        auto* source = dynamic_cast<ZData::IDataSource*>(repository->CreateCalculationMeasurement(name));
        repository->AddDataSource(source);
        id = source->GetEUID().toString().toStdString();
    });
    return id;
}

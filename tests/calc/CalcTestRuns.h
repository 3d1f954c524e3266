#pragma once

#include "core/ids/FixedIdentifiers.h"
#include "data/parameters/ZDataParameterManager.h"

#include <QString>
#include <QStringList>
#include <QUuid>

// Runs 1, 2, ... of the experiment with these names, kept by a parameter manager made for the life of
// the object; run data sets take their names from it.
class CalcTestRuns
{
public:
    explicit CalcTestRuns(const QStringList& names)
    {
        ZDataParameterManager::CreateInstance();
        ZDataParameterManager* parameters = ZDataParameterManager::GetInstance();
        for (int i = 0; i < names.size(); ++i) {
            const QUuid run = QUuid::createUuid();
            parameters->AddRun(run);
            parameters->SetRunParameterValue(run, FixedIds::kRunNumberParameterID, i + 1, true, false);
            parameters->SetRunParameterValue(run, FixedIds::kRunNameParameterID, names.at(i), true, false);
        }
    }
    ~CalcTestRuns() { ZDataParameterManager::DestroyInstance(); }
    CalcTestRuns(const CalcTestRuns&) = delete;
    CalcTestRuns& operator=(const CalcTestRuns&) = delete;
};

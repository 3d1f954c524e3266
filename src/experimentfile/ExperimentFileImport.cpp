#include "experimentfile/IExperimentFileImport.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex sMakerLock;
ExperimentFileImportMaker sMaker;

} // namespace

void SetExperimentFileImportMaker(ExperimentFileImportMaker maker)
{
    QMutexLocker locker(&sMakerLock);
    sMaker = std::move(maker);
}

ExperimentFileImportMaker GetExperimentFileImportMaker()
{
    QMutexLocker locker(&sMakerLock);
    return sMaker;
}

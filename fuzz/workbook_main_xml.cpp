// Loads arbitrary bytes as a workbook's main.xml into a started engine without hardware, through every
// section reader (the reload's engine reset, then name factory, hardware, experiment control, data
// repository, calculations, view models and the workbook's accessory states), then saves the engine
// again. Whatever the input, the save succeeds and writes the six sections in their order, and what
// it wrote loads again.
#include "StartedWorkbook.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

WorkbookManager* sManager = nullptr;

QString MainXml()
{
    return QString::fromStdString(sManager->GetConfigFolder() + "/main.xml");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    sManager = StartWorkbookSession(argc, argv);
    Check(RunOnEngine([] { Check(sManager->clearWorkingFolder()); }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        QFile file(MainXml());
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Check(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
              static_cast<qint64>(size));
    }
    bool saved = false;
    bool reloaded = false;
    Check(RunOnEngine([&] {
        sManager->reloadExperimentXml(false);
        saved = sManager->updateExperimentXml();
    }));
    Check(saved);
    Check(
        MainXmlSections(sManager->GetConfigFolder()) ==
        QStringLiteral("NameFactory,Hardware,DataRepository,CalculationManager,ExperimentControl,Workbook"));
    Check(RunOnEngine([&] { reloaded = sManager->reloadExperimentXml(false); }));
    Check(reloaded);
    return 0;
}

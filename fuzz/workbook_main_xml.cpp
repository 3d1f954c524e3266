// Loads arbitrary bytes as a workbook's main.xml into a started engine without hardware, through every
// section reader (the reload's engine reset, then name factory, hardware, experiment control, data
// repository, calculations, view models and the workbook's accessory states), then saves the engine
// again. Whatever the input, the save succeeds and writes the six sections in their order, and what
// it wrote loads again.
#include "ScratchHome.h"
#include "StartedEngine.h"

#include "core/xml/OutsideXml.h"
#include "experimentfile/WorkbookManager.h"
#include "shell/EngineTestTools.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

WorkbookManager* sManager = nullptr;
_ThreadWithMessageQueueQT sGui;

QString MainXml()
{
    return QString::fromStdString(sManager->GetConfigFolder() + "/main.xml");
}

bool RunOnEngine(const std::function<void()>& work)
{
    return RunOn(DataEngineController::GetWorker(), work, 60000);
}

// The root's children of the written main.xml, joined by commas.
QString WrittenSections()
{
    QFile file(MainXml());
    Check(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    Check(ReadOutsideXml(file.readAll(), document));
    const QDomElement root = document.documentElement();
    Check(root.tagName() == QStringLiteral("TavikExperiment"));
    QStringList names;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        names << e.tagName();
    }
    return names.join(QLatin1Char(','));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(Quiet);
    const QByteArray root = MakeScratchHome();
    static QCoreApplication application(*argc, *argv);
    sGui.AttachToThread(QThread::currentThread());

    StartEngineWithoutHardware(root);
    // The manager lives on the data-engine worker, as the requests make it.
    Check(RunOnEngine([] {
        sManager = GetWorkbookManagerForSession(QStringLiteral("fuzz"));
        Check(sManager != nullptr && sManager->clearWorkingFolder());
    }));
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
        WrittenSections() ==
        QStringLiteral("NameFactory,Hardware,DataRepository,CalculationManager,ExperimentControl,Workbook"));
    Check(RunOnEngine([&] { reloaded = sManager->reloadExperimentXml(false); }));
    Check(reloaded);
    return 0;
}

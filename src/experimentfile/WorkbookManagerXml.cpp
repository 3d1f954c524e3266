#include "experimentfile/WorkbookElementSections.h"
#include "experimentfile/WorkbookManager.h"

#include "calc/ZCalcManager.h"
#include "core/engine/IDataEngineController.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/settings/ApplicationPaths.h"
#include "core/xml/OutsideXml.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "data/api/IRepository.h"
#include "files/FileManager.h"
#include "hardware/api/IHalyx.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

namespace {

const QString kRoot = QStringLiteral("TavikExperiment");
const QString kExperimentControl = QStringLiteral("ExperimentControl");
const QString kWorkbook = QStringLiteral("Workbook");
const QString kViewModels = QStringLiteral("ViewModels");
const QString kSigGenState = QStringLiteral("SigGenState");
const QString kVentiqState = QStringLiteral("VentiqState");
const QString kAccessoryState = QStringLiteral("RovanAccessoryState");

const QString kNameFactory = QStringLiteral("NameFactory");
const QString kHardware = QStringLiteral("Hardware");
const QString kDataRepository = QStringLiteral("DataRepository");
const QString kCalculationManager = QStringLiteral("CalculationManager");

// The engine's own sections are written and read by their owners while the engine runs; without it
// (tools, tests) an update carries the stored sections over, so saving an opened workbook keeps them.
bool EngineRuns()
{
    IDataEngineController* controller = GetDataEngineController();
    return controller != nullptr && controller->EngineStarted();
}

void SaveEngineSection(const QString& name, QDomElement& section)
{
    if (name == kNameFactory) {
        ZNumberedObjectID::SaveAll(section);
    } else if (name == kHardware) {
        if (Halyx::IHalyx* root = Halyx::GetHalyx()) {
            root->SetConnectionHold(true);
            root->SaveSettings(section);
            root->ResumeConnectionPolling();
        }
    } else if (name == kDataRepository) {
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            repository->Save(section);
        }
    } else if (name == kCalculationManager) {
        if (ZCalcManager* calculations = ZCalcManager::GetInstance()) {
            calculations->Save(section);
        }
    }
}

// The root of the stored main.xml, or a null element when there is none or it cannot be read.
QDomElement ReadStoredRoot(const QString& path, QDomDocument& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QDomElement();
    }
    QString error;
    if (!ReadOutsideXml(file.readAll(), document, &error)) {
        qDebug().noquote() << "WorkbookManager: main.xml not read:" << error;
        return QDomElement();
    }
    return document.firstChildElement(kRoot);
}

} // namespace

bool WorkbookManager::writeMainXml(const QDomDocument& document)
{
    QSaveFile file(QString::fromStdString(GetConfigFolder() + "/main.xml"));
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "Could not open main.xml for writing";
        return false;
    }
    file.write(document.toString(1).toUtf8());
    if (!file.commit()) {
        qDebug() << "Could not write main.xml";
        return false;
    }
    return true;
}

bool WorkbookManager::updateExperimentXml()
{
    const QString path = QString::fromStdString(GetConfigFolder() + "/main.xml");
    QDomDocument stored;
    const QDomElement storedRoot = ReadStoredRoot(path, stored);

    QDomDocument document;
    QDomElement root = document.createElement(kRoot);
    document.appendChild(root);
    const bool engine = EngineRuns();
    for (const QString& name : {kNameFactory, kHardware, kDataRepository, kCalculationManager}) {
        const QDomElement stored = storedRoot.firstChildElement(name);
        if (engine || stored.isNull()) {
            QDomElement section = document.createElement(name);
            root.appendChild(section);
            if (engine) {
                SaveEngineSection(name, section);
            }
        } else {
            root.appendChild(document.importNode(stored, true));
        }
    }
    QDomElement control = document.createElement(kExperimentControl);
    root.appendChild(control);
    ZExperimentControl::GetInstance()->Save(control);

    const WorkbookElementSections& sections = WorkbookElementSections::Installed();
    QDomElement workbook = document.createElement(kWorkbook);
    QDomElement storedViewModels = storedRoot.firstChildElement(kWorkbook).firstChildElement(kViewModels);
    if (storedViewModels.isNull()) {
        storedViewModels = storedRoot.firstChildElement(kViewModels);
    }
    workbook.appendChild(storedViewModels.isNull() ? document.createElement(kViewModels)
                                                   : document.importNode(storedViewModels, true));
    QDomElement sigGen = document.createElement(kSigGenState);
    if (sections.saveSigGenState) {
        sections.saveSigGenState(sigGen);
    }
    workbook.appendChild(sigGen);
    if (sections.hasAccessoryState && sections.hasAccessoryState()) {
        QDomElement accessories = document.createElement(kAccessoryState);
        if (sections.saveAccessoryState) {
            sections.saveAccessoryState(accessories);
        }
        workbook.appendChild(accessories);
    }
    root.appendChild(workbook);
    return writeMainXml(document);
}

bool WorkbookManager::loadExperimentXml()
{
    FileManager::createDirectory(GetConfigFolder() + "/");
    useAsStagingFolder();
    const QString path = QString::fromStdString(GetConfigFolder() + "/main.xml");
    if (!QFile::exists(path)) {
        qDebug() << "Error opening main.xml";
        return false;
    }
    QDomDocument document;
    const QDomElement root = ReadStoredRoot(path, document);
    if (root.isNull()) {
        qDebug() << "Error reading main.xml";
        return false;
    }
    const bool engine = EngineRuns();
    Halyx::IHalyx* hardware = engine ? Halyx::GetHalyx() : nullptr;
    if (engine) {
        ZNumberedObjectID::OpenAll(root.firstChildElement(kNameFactory));
        if (hardware != nullptr) {
            // Restored sensors go to the root directly, and polling waits until the load is done.
            hardware->PauseConnectionPolling(true, true);
            hardware->LoadSettings(root.firstChildElement(kHardware));
        }
    }
    ZExperimentControl::GetInstance()->Open(root.firstChildElement(kExperimentControl));
    if (engine) {
        if (ZData::IRepository* repository = ZData::GetRepository()) {
            repository->Open(root.firstChildElement(kDataRepository));
        }
        if (ZCalcManager* calculations = ZCalcManager::GetInstance()) {
            calculations->Open(root.firstChildElement(kCalculationManager));
        }
        if (hardware != nullptr) {
            hardware->ResumeConnectionPolling();
        }
    }

    const QDomElement workbook = root.firstChildElement(kWorkbook);
    if (workbook.isNull()) {
        return true;
    }
    const WorkbookElementSections& sections = WorkbookElementSections::Installed();
    const QDomElement sigGen = workbook.firstChildElement(kSigGenState);
    if (!sigGen.isNull() && sections.openSigGenState) {
        sections.openSigGenState(sigGen);
    }
    const QDomElement ventiq = workbook.firstChildElement(kVentiqState);
    if (!ventiq.isNull()) {
        if (sections.openVentiqState) {
            sections.openVentiqState(ventiq);
        }
    } else if (sections.clearVentiqState) {
        sections.clearVentiqState();
    }
    const QDomElement accessories = workbook.firstChildElement(kAccessoryState);
    if (!accessories.isNull() && sections.openAccessoryState) {
        sections.openAccessoryState(accessories);
    }
    return true;
}

bool WorkbookManager::reloadExperimentXml(bool persistDataFiles)
{
    // Caches destroyed by the reset keep their backing files when the data files are to persist.
    const bool remember = GetRemoveCacheFilesOnDestroy();
    SetRemoveCacheFilesOnDestroy(!persistDataFiles);
    if (EngineRuns()) {
        GetDataEngineController()->ResetNow();
    }
    SetRemoveCacheFilesOnDestroy(remember);
    return loadExperimentXml();
}

bool WorkbookManager::writeImportedExperiment(IExperimentFileImport& import,
                                              const std::string& importedFileName)
{
    (void)import;
    (void)importedFileName;
    return false;
}

bool WorkbookManager::resetUserEnteredZeroThresholds()
{
    return false;
}

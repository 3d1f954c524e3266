#include "experimentfile/WorkbookElementSections.h"
#include "experimentfile/WorkbookManager.h"

#include "bridge/KorvoLibShim.h"
#include "calc/ZCalcManager.h"
#include "core/engine/IDataEngineController.h"
#include "core/format/ZNumberFormatter.h"
#include "core/namespaces/ZNumberedObjectID.h"
#include "core/settings/ApplicationPaths.h"
#include "core/util/SaveFileCommit.h"
#include "core/xml/OutsideXml.h"
#include "core/xml/XmlAttributes.h"
#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"
#include "data/sources/ZDataSummary.h"
#include "experimentcontrol/ZExperimentControl.h"
#include "experimentfile/IExperimentFileImport.h"
#include "files/FileManager.h"
#include "files/WorkbookLimits.h"
#include "hardware/api/IHalyx.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kRoot = QStringLiteral("TavikExperiment");
const QString kHeader = QStringLiteral("Header");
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

// False when the section could not be saved whole: the repository's values that could not be stored.
bool SaveEngineSection(const QString& name, QDomElement& section)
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
            return repository->Save(section);
        }
    } else if (name == kCalculationManager) {
        if (ZCalcManager* calculations = ZCalcManager::GetInstance()) {
            calculations->Save(section);
        }
    }
    return true;
}

// The view models are the registry's: written from it when it exists (a running engine without one
// has none); without either, the stored ones are carried over like the engine's sections.
QDomElement SaveViewModelsSection(QDomDocument& document, const QDomElement& storedRoot, bool engine)
{
    QDomElement section = document.createElement(kViewModels);
    if (const ViewModelHandler* viewModels = ViewModelHandler::GetInstance()) {
        viewModels->SaveViewModels(section);
        return section;
    }
    if (engine) {
        return section;
    }
    QDomElement stored = storedRoot.firstChildElement(kWorkbook).firstChildElement(kViewModels);
    if (stored.isNull()) {
        stored = storedRoot.firstChildElement(kViewModels);
    }
    return stored.isNull() ? section : document.importNode(stored, true).toElement();
}

void LoadViewModelsSection(const QDomElement& section, bool engine)
{
    if (section.isNull() || (!engine && ViewModelHandler::GetInstance() == nullptr)) {
        return;
    }
    // Each saved model becomes a live one: past the cap the rest are left out.
    const QString kModel = QStringLiteral("ViewModel");
    int count = 0;
    QDomElement cut = section.firstChildElement(kModel);
    for (; !cut.isNull() && count < WorkbookLimits::kMaxSavedViewModels;
         cut = cut.nextSiblingElement(kModel)) {
        ++count;
    }
    if (cut.isNull()) {
        ViewModelHandler::GetOrCreateInstance()->LoadViewModels(section);
        return;
    }
    QDomElement kept = section.cloneNode(false).toElement();
    for (QDomElement model = section.firstChildElement(kModel); model != cut;
         model = model.nextSiblingElement(kModel)) {
        kept.appendChild(model.cloneNode(true));
    }
    qWarning() << "WorkbookManager: only the first" << WorkbookLimits::kMaxSavedViewModels
               << "saved view models are loaded";
    ViewModelHandler::GetOrCreateInstance()->LoadViewModels(kept);
}

// The root of the stored main.xml, or a null element when there is none or it cannot be read.
QDomElement ReadStoredRoot(const QString& path, QDomDocument& document)
{
    QByteArray bytes;
    if (!FileManager::readCappedFile(path.toStdString(), WorkbookLimits::kMaxMainXmlBytes, bytes)) {
        return QDomElement();
    }
    QString error;
    if (!ReadOutsideXml(bytes, document, &error)) {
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
    // Names and texts come from the page as typed or pasted; QDom writes control characters as they are,
    // and a strict reader then refuses the whole file.
    const QByteArray bytes = StorableXmlText(document.toString(1)).toUtf8();
    // Without a commit the old file stays as it was.
    if (file.write(bytes) != bytes.size() || !CommitSaveFile(file)) {
        qWarning().noquote() << "Could not write main.xml:" << file.errorString();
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
            // A section that lacks values writes nothing, and the save that asked stops here.
            if (engine && !SaveEngineSection(name, section)) {
                qWarning().noquote() << "WorkbookManager::updateExperimentXml: the" << name
                                     << "section could not be saved whole; main.xml is left as it was";
                return false;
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
    workbook.appendChild(SaveViewModelsSection(document, storedRoot, engine));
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
    // The list points at sources of the experiment being replaced.
    mUnmatchedSensorMeasurements.clear();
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
    ZData::IRepository* repository = engine ? ZData::GetRepository() : nullptr;
    if (engine) {
        ZNumberedObjectID::OpenAll(root.firstChildElement(kNameFactory));
        if (hardware != nullptr) {
            const auto restored = MakeDelegate(this, &WorkbookManager::onDataSourceRestored);
            if (repository != nullptr) {
                repository->DataSourceAdded.AddHandler(restored);
            }
            hardware->LoadSettings(root.firstChildElement(kHardware));
            if (repository != nullptr) {
                repository->DataSourceAdded.RemoveHandler(restored);
            }
        }
        if (KorvoLibShim* bridge = KorvoLibShim::GetInstance()) {
            bridge->RefreshSignalGeneratorOutput();
        }
    }
    ZExperimentControl::GetInstance()->Open(root.firstChildElement(kExperimentControl));
    if (engine) {
        if (repository != nullptr) {
            repository->Open(root.firstChildElement(kDataRepository));
            resetUserEnteredZeroThresholds();
        }
        if (ZCalcManager* calculations = ZCalcManager::GetInstance()) {
            calculations->Open(root.firstChildElement(kCalculationManager));
        }
    }

    const QDomElement workbook = root.firstChildElement(kWorkbook);
    if (workbook.isNull()) {
        // Older documents keep their view models directly under the root and no other state.
        LoadViewModelsSection(root.firstChildElement(kViewModels), engine);
        return true;
    }
    LoadViewModelsSection(workbook.firstChildElement(kViewModels), engine);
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
    const bool remember = GetRemoveCacheFilesOnDestroy();
    if (KorvoLibShim* bridge = KorvoLibShim::GetInstance()) {
        bridge->CaptureSensorSetups(true);
    }
    // Caches destroyed by the reset keep their backing files when the data files are to persist.
    SetRemoveCacheFilesOnDestroy(!persistDataFiles);
    if (EngineRuns()) {
        GetDataEngineController()->ResetNow();
    }
    SetRemoveCacheFilesOnDestroy(remember);
    // Restored sensors go to the root directly, and polling waits until the load is done. An open
    // pauses around its own load, after subscribing what must hear the hardware first.
    Halyx::IHalyx* hardware = Halyx::GetHalyx();
    if (hardware != nullptr) {
        hardware->PauseConnectionPolling(true, true);
    }
    const bool loaded = loadExperimentXml();
    if (hardware != nullptr) {
        hardware->ResumeConnectionPolling();
    }
    return loaded;
}

namespace {

const char kImportFailed[] = "Exception importing experiment file";

// The registry of numbered ids belongs to the open experiment while a conversion hands out the
// converted one's: it is given back however the conversion ends, released numbers included (an
// undone deletion still brings its number back).
class NumberedIdsKept
{
public:
    NumberedIdsKept()
    {
        QDomDocument document;
        QDomElement saved = document.createElement(kNameFactory);
        ZNumberedObjectID::SaveAll(saved);
        for (QDomElement space = saved.firstChildElement(); !space.isNull();
             space = space.nextSiblingElement()) {
            const QString name = space.attribute(QStringLiteral("name"));
            mSpaces.push_back({name, ZNumberedObjectID::GetInUseNumbers(name),
                               ZNumberedObjectID::GetReleasedNumbers(name)});
        }
    }
    ~NumberedIdsKept()
    {
        // A released number was in use: it is read back in use, then released again.
        QDomDocument document;
        QDomElement all = document.createElement(kNameFactory);
        for (const Space& space : mSpaces) {
            QList<int32_t> numbers = space.inUse + space.released;
            std::sort(numbers.begin(), numbers.end());
            QDomElement element = document.createElement(QStringLiteral("namespace"));
            element.setAttribute(QStringLiteral("name"), space.name);
            for (const int32_t number : numbers) {
                QDomElement id = document.createElement(QStringLiteral("nameID"));
                id.setAttribute(QStringLiteral("value"), number);
                element.appendChild(id);
            }
            all.appendChild(element);
        }
        ZNumberedObjectID::OpenAll(all);
        for (const Space& space : mSpaces) {
            for (const int32_t number : space.released) {
                ZNumberedObjectID(space.name, number).Release(true);
            }
        }
    }
    NumberedIdsKept(const NumberedIdsKept&) = delete;
    NumberedIdsKept& operator=(const NumberedIdsKept&) = delete;

private:
    struct Space
    {
        QString name;
        QList<int32_t> inUse;
        QList<int32_t> released;
    };
    std::vector<Space> mSpaces;
};

} // namespace

bool WorkbookManager::writeImportedExperiment(IExperimentFileImport& import,
                                              const std::string& importedFileName)
{
    QDomDocument document;
    QDomElement root = document.createElement(kRoot);
    document.appendChild(root);
    const NumberedIdsKept kept;
    try {
        ZNumberedObjectID::ClearAll();
        QDomElement header = document.createElement(kHeader);
        root.appendChild(header);
        import.WriteHeader(header);
        header.setAttribute(QStringLiteral("ImportedFileName"), QString::fromStdString(importedFileName));
        // Filled last: it holds the ids handed out while the other sections were written.
        QDomElement names = document.createElement(kNameFactory);
        root.appendChild(names);
        const std::pair<const QString*, void (IExperimentFileImport::*)(QDomElement&)> sections[] = {
            {&kHardware, &IExperimentFileImport::WriteHardware},
            {&kDataRepository, &IExperimentFileImport::WriteDataRepository},
            {&kCalculationManager, &IExperimentFileImport::WriteCalculationManager},
            {&kExperimentControl, &IExperimentFileImport::WriteExperimentControl},
            {&kWorkbook, &IExperimentFileImport::WriteWorkbook},
        };
        for (const auto& section : sections) {
            QDomElement element = document.createElement(*section.first);
            root.appendChild(element);
            (import.*section.second)(element);
        }
        ZNumberedObjectID::SaveAll(names);
        // The converter may remove the package files it read only once they are not needed again.
        if (!writeMainXml(document)) {
            return false;
        }
        import.OnWritten();
        return true;
    } catch (...) {
        qDebug() << kImportFailed;
        return false;
    }
}

bool WorkbookManager::writeImportedExperiment(const ExperimentFileImportMaker& maker,
                                              const std::string& importedFileName,
                                              const std::string& appVersion)
{
    // Outlives the converter, whose builders may still release ids when it is destroyed.
    const NumberedIdsKept kept;
    // The converter keeps a reference to the state it fills.
    JsonValue state = JsonValue::object();
    std::unique_ptr<IExperimentFileImport> converter;
    try {
        converter = maker(state, *this, appVersion);
    } catch (...) {
        qDebug() << kImportFailed;
        return false;
    }
    if (!converter) {
        qDebug().noquote() << "WorkbookManager: the converter refused"
                           << QString::fromStdString(importedFileName);
        return false;
    }
    return writeImportedExperiment(*converter, importedFileName);
}

bool WorkbookManager::resetUserEnteredZeroThresholds()
{
    ZData::IRepository* repository = ZData::GetRepository();
    if (repository == nullptr) {
        return false;
    }
    ZDataSummaryDefinition definition;
    definition.AddChild(SummaryKinds::kUserEnteredGroup)->AddChild(SummaryKinds::kSourceNode);
    ZDataSummary summary;
    repository->ConstructDataSummary(summary, definition, 2, 1, -1, -1, {});
    bool changed = false;
    for (int32_t i = 0; i < summary.GetChildCount(); ++i) {
        const ZDataSummary* group = summary.GetChild(i);
        if (group == nullptr || group->GetKind() != SummaryKinds::kUserEnteredGroup) {
            continue;
        }
        for (int32_t j = 0; j < group->GetChildCount(); ++j) {
            const ZDataSummary* node = group->GetChild(j);
            ZData::IDataSource* source = node != nullptr ? node->GetSource() : nullptr;
            if (source == nullptr) {
                continue;
            }
            ZNumberFormatter formatter = source->GetNumberFormatter();
            if (formatter.GetZeroThresholdAllowed()) {
                formatter.SetZeroThresholdAllowed(false);
                source->SetNumberFormatter(formatter);
                changed = true;
            }
        }
    }
    return changed;
}

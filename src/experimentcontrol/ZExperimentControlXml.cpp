#include "experimentcontrol/ExperimentXmlItems.h"
#include "experimentcontrol/ZExperimentControl.h"

#include <QDebug>
#include <QDomDocument>

using ExperimentXml::ForEachChild;

namespace {

const QString kRuns = QStringLiteral("Runs");
const QString kCurrentRunId = QStringLiteral("CurrentRunId");
const QString kMonitorRunName = QStringLiteral("MonitorRunName");
const QString kCollection = QStringLiteral("ExperimentSettingsCollection");
const QString kActiveSettingsId = QStringLiteral("ActiveSettingsId");
const QString kSettings = QStringLiteral("ExperimentSettings");
const QString kSettingsId = QStringLiteral("SettingsId");
const QString kRecordingMode = QStringLiteral("RecordingMode");
const QString kValue = QStringLiteral("Value");

} // namespace

bool ZExperimentControl::Save(QDomElement& section)
{
    if (section.isNull()) {
        return false;
    }
    QDomDocument document = section.ownerDocument();
    QDomElement runs = document.createElement(kRuns);
    runs.setAttribute(kCurrentRunId, QString::number(mCurrentRunId.GetNumber()));
    runs.setAttribute(kMonitorRunName, mMonitorRunName);
    section.appendChild(runs);
    if (mSettingsMap.isEmpty()) {
        return true;
    }
    QDomElement collection = document.createElement(kCollection);
    collection.setAttribute(kActiveSettingsId, QString::number(mActiveSettingsId));
    for (auto it = mSettingsMap.cbegin(); it != mSettingsMap.cend(); ++it) {
        QDomElement settings = document.createElement(kSettings);
        settings.setAttribute(kSettingsId, QString::number(it.key()));
        it.value()->Save(settings);
        collection.appendChild(settings);
    }
    section.appendChild(collection);
    return true;
}

bool ZExperimentControl::Open(const QDomElement& section)
{
    FileOpenStarted.Raise(*this, ZEventArgs());
    DestroyAllSettings();
    // The ids named settings that are gone: the opened pages start from the default settings.
    mActiveSettingsId = 0;
    mPreviousActiveSettingsId = 0;
    mActiveSettings = nullptr;
    OpenRuns(section.firstChildElement(kRuns));
    const QDomElement collection = section.firstChildElement(kCollection);
    if (!collection.isNull()) {
        OpenSettingsCollection(collection);
    }
    FileOpenCompleted.Raise(*this, ZEventArgs());
    return !section.isNull();
}

void ZExperimentControl::OpenRuns(const QDomElement& runs)
{
    uint32_t number = 0;
    const QString current = runs.attribute(kCurrentRunId);
    if (current.isEmpty() || !ExperimentXml::ReadNumber(current, number)) {
        const QList<int32_t> live = GetRunNumbers();
        number = live.isEmpty() ? 0 : static_cast<uint32_t>(live.first());
    }
    const QString monitorName = runs.attribute(kMonitorRunName);
    if (!monitorName.isEmpty()) {
        mMonitorRunName = monitorName;
    }
    mCurrentRunId = number == 0 ? GetNullNumberedObjectID()
                                : ZNumberedObjectID(QStringLiteral("Run"), static_cast<int32_t>(number));
}

void ZExperimentControl::OpenSettingsCollection(const QDomElement& collection)
{
    ForEachChild(collection, kSettings, [this](const QDomElement& element) {
        uint32_t id = 0;
        if (!ExperimentXml::ReadNumber(element.attribute(kSettingsId), id) || id == 0) {
            qDebug().noquote() << QStringLiteral("Skipped experiment settings with the id \"%1\"")
                                      .arg(element.attribute(kSettingsId));
            return;
        }
        // A repeated id is reported by CreateSettings, which answers the shared default settings: the
        // element is not read into them.
        ZExperimentSettings* settings = CreateSettings(id, false);
        if (settings == DefaultSettings()) {
            return;
        }
        settings->Open(element);
    });
    uint32_t active = 0;
    const QString activeText = collection.attribute(kActiveSettingsId);
    const bool named = !activeText.isEmpty() && ExperimentXml::ReadNumber(activeText, active) &&
                       (active == 0 || mSettingsMap.contains(active));
    if (!named) {
        active = mSettingsMap.isEmpty() ? 0 : mSettingsMap.firstKey();
    }
    // Stored directly: opening raises no activation.
    mActiveSettingsId = active;
    mActiveSettings = nullptr;
}

int32_t ZExperimentControl::ReadActiveRecordingMode(const QDomElement& section)
{
    constexpr int32_t kContinuous = ZExperimentSettings::Continuous;
    const QDomElement collection = section.firstChildElement(kCollection);
    if (collection.isNull()) {
        return kContinuous;
    }
    // Ids are compared as the texts they are stored as.
    const QString active = collection.attribute(kActiveSettingsId);
    int32_t mode = kContinuous;
    int32_t found = kContinuous;
    bool matched = false;
    ForEachChild(collection, kSettings, [&](const QDomElement& element) {
        const QDomElement recording = element.firstChildElement(kRecordingMode);
        if (matched || recording.isNull()) {
            return;
        }
        mode = ExperimentXml::RecordingModeFromText(recording.attribute(kValue));
        if (element.attribute(kSettingsId) == active) {
            found = mode;
            matched = true;
        }
    });
    return matched ? found : mode;
}

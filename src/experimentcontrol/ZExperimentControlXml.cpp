/*
 * Writes the experiment control's run state and settings pages to XML and reads them back. Save
 * puts a runs element and, when there are pages, a collection with one child per page under the
 * given section. Open drops the pages it holds, reads the runs and then the collection, and
 * brackets the work with a started and a completed event. Each page reads and writes its own
 * element, so only ids and the order of steps are handled here. ReadActiveRecordingMode answers
 * from the XML alone and creates no page.
 */
#include "experimentcontrol/ExperimentXmlItems.h"
#include "experimentcontrol/ZExperimentControl.h"

#include <QDebug>
#include <QDomDocument>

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

// Run numbers and settings ids as stored; what is no number of that range reads as 0.
uint32_t UnsignedOrZero(const QString& text)
{
    uint32_t number = 0;
    return ExperimentXml::ReadNumber(text, number) ? number : 0;
}

// The collection's first child of any name, then the following "ExperimentSettings".
template <typename F> void ForEachSettingsElement(const QDomElement& collection, F&& visit)
{
    for (QDomElement element = collection.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement(kSettings)) {
        visit(element);
    }
}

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
    // Without pages the collection element is left out altogether, and Open skips the collection
    // step when it finds none.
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
    // A section that is not there is refused before anything goes: the pages keep their settings.
    if (section.isNull()) {
        return false;
    }
    // No early return follows, so a start is paired with a completion even when both child
    // elements are missing.
    FileOpenStarted.Raise(*this, ZEventArgs());
    DestroyAllSettings();
    // A missing runs element arrives as a null element whose attributes read as empty, so OpenRuns
    // then falls back to the live runs.
    OpenRuns(section.firstChildElement(kRuns));
    const QDomElement collection = section.firstChildElement(kCollection);
    if (!collection.isNull()) {
        OpenSettingsCollection(collection);
    }
    FileOpenCompleted.Raise(*this, ZEventArgs());
    return true;
}

void ZExperimentControl::OpenRuns(const QDomElement& runs)
{
    uint32_t number = 0;
    const QString current = runs.attribute(kCurrentRunId);
    // Only an absent or empty attribute takes the first live run: with live runs 4 and 7 the
    // number becomes 4. A stored "0" or unreadable text gives 0 and so the null id, whatever runs
    // are live.
    if (current.isEmpty()) {
        const QList<int32_t> live = GetRunNumbers();
        number = live.isEmpty() ? 0 : static_cast<uint32_t>(live.first());
    } else {
        number = UnsignedOrZero(current);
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
    ForEachSettingsElement(collection, [this](const QDomElement& element) {
        // A repeated id makes CreateSettings report it and answer the shared default settings, which
        // then read the element.
        CreateSettings(UnsignedOrZero(element.attribute(kSettingsId)), false)->Open(element);
    });
    // A stored "2" makes 2 the active id. With no attribute and pages 3 and 5 the lowest id, 3, is
    // taken; unreadable text gives 0 and does not fall back to a page.
    const QString activeText = collection.attribute(kActiveSettingsId);
    uint32_t active = 0;
    if (!activeText.isEmpty()) {
        active = UnsignedOrZero(activeText);
    } else if (!mSettingsMap.isEmpty()) {
        active = mSettingsMap.firstKey();
    }
    // Stored directly: opening raises no activation.
    mActiveSettingsId = active;
    mActiveSettings = nullptr;
}

// Answers the mode of the first page that has a recording mode and bears the active id. If none
// matches, the last page with a recording mode decides, and without such a page the answer is
// Continuous. With pages 1 and 2 and active id "9", the mode of page 2 is returned.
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
    ForEachSettingsElement(collection, [&](const QDomElement& element) {
        const QDomElement recording = element.firstChildElement(kRecordingMode);
        // The visitor cannot end the walk, so elements after the match are passed over here.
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

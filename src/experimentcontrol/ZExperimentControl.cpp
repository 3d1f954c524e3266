#include "experimentcontrol/ZExperimentControl.h"

#include <QDebug>

ZExperimentControl* ZExperimentControl::GetInstance()
{
    static ZExperimentControl* control = new ZExperimentControl; // lives to the end of the process
    return control;
}

void ZExperimentControl::ReportError(int code, int line) const
{
    qDebug().noquote() << QStringLiteral("Experiment control error: %1 in %2, line %3")
                              .arg(code)
                              .arg(QStringLiteral(__FILE__))
                              .arg(line);
}

void ZExperimentControl::Start()
{
    mStarted = true;
    qDebug() << "ZExperimentControl::Start";
}

void ZExperimentControl::Reset()
{
    ZEventArgs args;
    ExperimentReset.Raise(*this, args);
    mActive = nullptr;
    mSettings.clear();
    mAutoSelectSensor = false;
    qDebug() << "ZExperimentControl::Reset";
}

void ZExperimentControl::Shutdown()
{
    mStarted = false;
    qDebug() << "ZExperimentControl::Shutdown";
}

ZExperimentSettings* ZExperimentControl::CreateSettings(int id, bool)
{
    if (mSettings.count(id) != 0) {
        ReportError(16, __LINE__);
        return nullptr;
    }
    auto settings = std::make_unique<ZExperimentSettings>(id);
    ZExperimentSettings* raw = settings.get();
    mSettings.emplace(id, std::move(settings));
    return raw;
}

void ZExperimentControl::SetActiveSettings(int id)
{
    const auto it = mSettings.find(id);
    if (it == mSettings.end()) {
        ReportError(17, __LINE__);
        return;
    }
    ZEventArgs args;
    ActiveSettingsChanging.Raise(*this, args);
    mActive = it->second.get();
    ActiveSettingsChanged.Raise(*this, args);
}

#include "core/namespaces/TavikNameSpaceFactory.h"

#include "core/constants/CoreConstants.h"
#include "core/strings/ZLocalizedStrings.h"

TavikNameSpaceFactory::TavikNameSpaceFactory()
{
    ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    const std::pair<QLatin1String, QString> formats[] = {
        {NamespaceKind::Trial, QStringLiteral("Trial #%1")},
        {NamespaceKind::Run, strings->GetQString(20202).replace(QLatin1String("%d"), QLatin1String("%1"))},
        {NamespaceKind::Calculation, QStringLiteral("Calc%")},
        {NamespaceKind::CalcConstant, QStringLiteral("Constant%1")},
        {NamespaceKind::ModelRange, QStringLiteral("ModelRange%1")},
        {NamespaceKind::RunParameter, QStringLiteral("Run Parameter #%1")},
        {NamespaceKind::TrialParameter, QStringLiteral("Trial Parameter #%1")},
        {NamespaceKind::WorkbookPage, QStringLiteral("Page #%1")},
        {NamespaceKind::UserEnteredData, strings->GetQString(32005)},
        {NamespaceKind::TextEntry, QString()},
        {NamespaceKind::HistogramSnapshot, QStringLiteral("Histogram Snapshot%1")},
        {NamespaceKind::SGFreqExp, QStringLiteral("FreqOut%1")},
        {NamespaceKind::SGPhaseExp, QStringLiteral("PhaseOut%1")},
        {NamespaceKind::SGAmplExp, QStringLiteral("AmpOut%1")},
        {NamespaceKind::SGDCVExp, QStringLiteral("DCOut%1")},
        {NamespaceKind::SGSwitchExp, QStringLiteral("SwitchOut%1")},
        {NamespaceKind::TrackedObject, QStringLiteral("Object #%1")},
        {NamespaceKind::CalibrationRun, QStringLiteral("Calibration Run #%1")},
    };
    for (const auto& [nameSpace, format] : formats) {
        mFormats.insert(nameSpace, format);
    }
}

QString TavikNameSpaceFactory::GetNullIdName(const QString& nameSpace)
{
    return nameSpace == NamespaceKind::Run ? QStringLiteral("?No Run?")
                                           : ZNamespaceFactory::GetNullIdName(nameSpace);
}

QString TavikNameSpaceFactory::GetMissingName(const QString& nameSpace)
{
    return nameSpace == NamespaceKind::Run ? QStringLiteral("?No Run?")
                                           : ZNamespaceFactory::GetMissingName(nameSpace);
}

QString TavikNameSpaceFactory::GetMonitorName(const QString& nameSpace)
{
    return nameSpace == NamespaceKind::Run ? QStringLiteral("?Monitor Run?")
                                           : ZNamespaceFactory::GetMonitorName(nameSpace);
}

bool TavikNameSpaceFactory::IsNameAvailable(const QString& name)
{
    return !Namespaces::IsNameInUse(name, 2);
}

void TavikNameSpaceFactory::CreateInstance()
{
    InstallIfNone([]() -> ZNamespaceFactory* { return new TavikNameSpaceFactory(); });
}

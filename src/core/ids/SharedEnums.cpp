#include "core/ids/SharedEnums.h"

namespace {

bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

} // namespace

QString DataGroupToString(int group)
{
    switch (group) {
    case DataGroup::Run:
        return QStringLiteral("Run");
    case DataGroup::UserEnteredData:
        return QStringLiteral("UserEnteredData");
    case DataGroup::Model:
        return QStringLiteral("Model");
    case DataGroup::ImmediateCalculation:
        return QStringLiteral("ImmediateCalculation");
    case DataGroup::ExperimentalConstants:
        return QStringLiteral("ExperimentalConstants");
    case DataGroup::CurveFitGroup:
        return QStringLiteral("CurveFitGroup");
    case DataGroup::NaturalIndependent:
        return QStringLiteral("NaturalIndependent");
    case DataGroup::FFTSnapshot:
        return QStringLiteral("FFTSnapshot");
    case DataGroup::ScopeSnapshot:
        return QStringLiteral("ScopeSnapshot");
    case DataGroup::MixedDataCalculation:
        return QStringLiteral("MixedDataCalculation");
    case DataGroup::HistogramSnapshot:
        return QStringLiteral("HistogramSnapshot");
    case DataGroup::ExplanatoryVideo:
        return QStringLiteral("ExplanatoryVideo");
    case DataGroup::VideoSnapshot:
        return QStringLiteral("VideoSnapshot");
    case DataGroup::Trial:
        return QStringLiteral("Trial");
    case DataGroup::RunControlParameter:
        return QStringLiteral("RunControlParameter");
    case DataGroup::Other:
        return QStringLiteral("Other");
    case DataGroup::None:
        return QStringLiteral("None");
    case DataGroup::UserDefined:
        return QStringLiteral("UserDefined");
    default:
        return QStringLiteral("InvalidDataGroupEnum");
    }
}

bool IsDataSetSourceType(int type)
{
    return type == 200 || type == 202 || IsDataMeasurementSourceType(type);
}

bool IsDataMeasurementSourceType(int type)
{
    return InRange(type, 1000, 1017);
}

bool IsSensorMeasurementSourceType(int type)
{
    return type == 1000;
}

bool IsUserEnteredSourceType(int type)
{
    return type == 1001;
}

bool IsTimeMeasurementSourceType(int type)
{
    return type == 1002;
}

bool IsIndependentMeasurementSourceType(int type)
{
    return type == 1002 || type == 1006 || type == 1008 || type == 1012;
}

bool IsSingleValueSourceType(int type)
{
    return type == 100 || type == 101;
}

bool IsCalculatedSourceType(int type)
{
    return type == 101 || type == 1007 || type == 1016 || type == 1017;
}

bool IsComputedSourceType(int type)
{
    return type == 1005 || IsCalculatedSourceType(type);
}

bool IsDataParameterSourceType(int type)
{
    return InRange(type, 1014, 1017);
}

bool IsRunParameterSourceType(int type)
{
    return type == 1014 || type == 1016;
}

bool IsTrialParameterSourceType(int type)
{
    return type == 1015 || type == 1017;
}

bool IsParameterCalculationSourceType(int type)
{
    return type == 1016 || type == 1017;
}

bool IsVideoSourceType(int type)
{
    return InRange(type, 200, 202);
}

bool IsSnapshotDataGroup(int group)
{
    return group == 8 || group == 9 || group == 11;
}

bool IsSnapshotLikeDataGroup(int group)
{
    return IsSnapshotDataGroup(group) || group == 12;
}

bool IsTimeAlignedKind(int kind)
{
    return kind == TimeBaseKind::Time_Interleaved || kind == TimeBaseKind::Time_Interpolated;
}

bool IsBLEInterfaceType(int type)
{
    return type == 24 || type == 29 || IsWirelessSensorInterfaceType(type);
}

bool IsWirelessSensorInterfaceType(int type)
{
    return InRange(type, 1024, 1279);
}

bool IsBLEDeviceInterfaceType(int type)
{
    return IsBLEInterfaceType(type) && type != 1024 && type != 1057;
}

bool IsInterfaceType1029Or1057(int type)
{
    return type == 1029 || type == 1057;
}

bool IsGMCounterInterfaceType(int type)
{
    return type == 1064;
}

bool IsSensorType2086(int type)
{
    return type == 2086;
}

bool IsCode1Or14Or15(int code)
{
    return code == 1 || code == 14 || code == 15;
}

bool IsCode5To7(int code)
{
    return InRange(code, 5, 7);
}

#pragma once

#include "core/strings/Latin1Literal.h"

#include <QString>

// Enumerations that cross subsystems: stored in experiment files, sent to the page as numbers, or
// compared in many places. Their numeric values never change.

struct DataErrorCode
{
    enum Enum
    {
        NoError = 0,
        UnitializedStorage = 1,
        InvalidIndex = 2,
        DataIsReadOnly = 3,
        StorageBufferError = 4,
        ValueNotFound = 5,
        InputIndexInvalid = 6,
        InputValueOutOfRange = 7,
        NoDataConnection = 8,
        FileSystemError = 9,
        InvalidOperation = 10,
        UndefinedResult = 11,
        InvalidValue = 12,
        StorageBufferOverflow = 13,
        TransactionIDNotFound = 14
    };
};

struct TimeBaseKind
{
    enum Enum
    {
        Undefined = 0,
        Index = 1,
        Time_Interleaved = 2,
        Time_Interpolated = 3
    };
};

struct CurveFitType
{
    enum Enum
    {
        POLYNOMIAL = 0,
        POWER = 1,
        INVERSE = 2,
        INVERSE_SQUARE = 3,
        INVERSE_NTH = 4,
        EXPONENTIAL = 5,
        EXPONENTIAL_BASE_10 = 6,
        EXPONENTIAL_NATURAL = 7,
        INVERSE_EXPONENTIAL = 8,
        LOG = 9,
        LOG_BASE_10 = 10,
        LOG_NATURAL = 11,
        SINE = 12,
        GAUSSIAN = 13,
        GAUSSIAN_NORMALIZED = 14,
        SINE_DAMPED = 15,
        USER = 16,
        COSINE_SQUARED = 17
    };
};

struct DataChangeReason
{
    enum Enum
    {
        Undefined = 0,
        MeasurementDataChanged = 1,
        UnitChanged = 2,
        AlignmentModeChanged = 3,
        InputAddedRemoved = 4,
        InputChangedDataConnection = 5,
        AdapterChanged = 6,
        FrameModeChanged = 7,
        UserRequested = 8,
        BundleOpened = 9,
        CurveFitComplete = 10
    };
};

struct DataChangeKind
{
    enum Enum
    {
        Undefined = 0,
        Appended = 1,
        Inserted = 2,
        Modified = 3,
        Deleted = 4,
        Attribute_Selection = 5,
        Attribute_Exclusion = 6,
        Attribute_Preview = 7,
        FrameComplete = 8
    };
};

struct FrameMode
{
    enum Enum
    {
        Off = 0,
        CompleteFrame = 1,
        AsDataIsAvailable = 2
    };
};

struct CartId
{
    enum Enum
    {
        None = 0,
        RedRovan = 1,
        BlueRovan = 2
    };
};

struct InterfaceModel
{
    enum Enum
    {
        None = 0,
        DigitalAdapter = 1,
        AnalogAdapter = 2,
        Cordix = 3,
        Voltaro = 4,
        Roamex = 5,
        DRX = 6,
        TavikLink = 7,
        TavikVKQ = 8,
        KX300 = 9,
        KX100 = 10,
        DigitalFunctionGenerator = 11,
        OceanOptics = 12,
        KX900 = 13,
        Computer = 14,
        DigitalInterface = 15,
        TavikLinkAir = 16,
        Breezor2 = 17
    };
};

// The group a data set belongs to (the "DataGroup" attribute); values are not consecutive.
struct DataGroup
{
    enum Enum
    {
        Run = 1,
        UserEnteredData = 2,
        Model = 3,
        ImmediateCalculation = 4,
        ExperimentalConstants = 5,
        CurveFitGroup = 6,
        NaturalIndependent = 7,
        FFTSnapshot = 8,
        ScopeSnapshot = 9,
        MixedDataCalculation = 10,
        HistogramSnapshot = 11,
        ExplanatoryVideo = 1792,
        VideoSnapshot = 1793,
        Trial = 2048,
        RunControlParameter = 2049,
        Other = 4094,
        None = 4095,
        UserDefined = 4096
    };
};

// The kind of a data source (the "DataMeasSourceType" attribute, carried in data tokens).
struct DataMeasSourceType
{
    enum Enum
    {
        ExperimentalConstant = 100,
        ImmediateCalculation = 101,
        Video = 200,
        VideoSnapshot = 202,
        SensorMeasurement = 1000,
        UserEnteredData = 1001,
        Time = 1002,
        ClockTimer = 1003,
        DataTimer = 1004,
        ModelRange = 1005,
        Index = 1006,
        Calculation = 1007,
        Frequency = 1008,
        VideoAnalysis = 1009,
        Snapshot = 1010,
        Configurable = 1011,
        Wavelength = 1012,
        SenseAndControl = 1013,
        RunParameter = 1014,
        TrialParameter = 1015,
        RunParameterCalculation = 1016,
        TrialParameterCalculation = 1017,
        CrossRun = 1018
    };
};

// Indexed directly by the code: 15 names, then empty texts for 15 to 17.
inline constexpr QLatin1String DataErrorCodeNames[18] = {
    Latin1Literal("NoError"),
    Latin1Literal("UnitializedStorage"),
    Latin1Literal("InvalidIndex"),
    Latin1Literal("DataIsReadOnly"),
    Latin1Literal("StorageBufferError"),
    Latin1Literal("ValueNotFound"),
    Latin1Literal("InputIndexInvalid"),
    Latin1Literal("InputValueOutOfRange"),
    Latin1Literal("NoDataConnection"),
    Latin1Literal("FileSystemError"),
    Latin1Literal("InvalidOperation"),
    Latin1Literal("UndefinedResult"),
    Latin1Literal("InvalidValue"),
    Latin1Literal("StorageBufferOverflow"),
    Latin1Literal("TransactionIDNotFound"),
    Latin1Literal(""),
    Latin1Literal(""),
    Latin1Literal(""),
};
// Indexed directly by the kind.
inline constexpr QLatin1String TimeBaseKindNames[4] = {
    Latin1Literal("Undefined"),
    Latin1Literal("Index"),
    Latin1Literal("Time_Interleaved"),
    Latin1Literal("Time_Interpolated"),
};
// The name of a data group; "InvalidDataGroupEnum" for 0 and every value that is not one.
QString DataGroupToString(int group);

bool IsDataSetSourceType(int type);
bool IsDataMeasurementSourceType(int type);
bool IsSensorMeasurementSourceType(int type);
bool IsUserEnteredSourceType(int type);
bool IsTimeMeasurementSourceType(int type);
bool IsIndependentMeasurementSourceType(int type);
bool IsSingleValueSourceType(int type);
bool IsCalculatedSourceType(int type);
bool IsComputedSourceType(int type);
bool IsDataParameterSourceType(int type);
bool IsRunParameterSourceType(int type);
bool IsTrialParameterSourceType(int type);
bool IsParameterCalculationSourceType(int type);
bool IsVideoSourceType(int type);
bool IsSnapshotDataGroup(int group);
bool IsSnapshotLikeDataGroup(int group);
bool IsTimeAlignedKind(int kind);
bool IsBLEInterfaceType(int type);
bool IsWirelessSensorInterfaceType(int type);
bool IsBLEDeviceInterfaceType(int type);
bool IsInterfaceType1029Or1057(int type);
bool IsGMCounterInterfaceType(int type);
bool IsSensorType2086(int type);
bool IsCode1Or14Or15(int code);
bool IsCode5To7(int code);

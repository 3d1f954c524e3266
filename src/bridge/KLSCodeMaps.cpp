/*
 * Translates unit codes, measurement types and built-in sensor ids between the standard and the
 * hardware numbering. Regular ranges are computed; the rest sits in tables of pairs that Find
 * searches by their first number. The unit table for the way back is derived from the forward one,
 * so a new unit is entered once. A code without a counterpart yields a fixed fallback value, or in
 * MapBuiltInSensorId the code itself.
 */
#include "bridge/KLSCodeMaps.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

namespace KLSCodeMaps {
namespace {

using CodePair = std::pair<int, int>;

constexpr int kNoHardwareUnit = 32768; // what "no unit chosen" (-2) is in hardware codes

// Standard unit code -> hardware unit code, sorted by the standard code.
constexpr CodePair kStandardToHardwareUnits[] = {
    {-2, kNoHardwareUnit},
    {-1, -1},
    {0, 0},
    {256, 256},
    {257, 259},
    {258, 260},
    {259, 261},
    {260, 257},
    {261, 258},
    {512, 7936},
    {768, 1024},
    {769, 1025},
    {1024, 512},
    {1025, 513},
    {1026, 514},
    {1280, 1280},
    {1281, 1281},
    {1282, 1282},
    {1283, 1284},
    {1284, 1283},
    {1285, 1285},
    {1286, 1286},
    {1287, 1287},
    {1288, 1288},
    {1536, 1536},
    {1537, 1537},
    {1792, 1792},
    {1793, 1793},
    {1794, 1794},
    {1795, 1795},
    {2048, 768},
    {2049, 769},
    {2050, 770},
    {2051, 771},
    {2052, 772},
    {2053, 773},
    {2054, 774},
    {2055, 775},
    {2056, 776},
    {2057, 777},
    {2058, 778},
    {2304, 2049},
    {2305, 2048},
    {2560, 2304},
    {2561, 2305},
    {2562, 2306},
    {2563, 2307},
    {2564, 2308},
    {2816, 2560},
    {2817, 2561},
    {2818, 2562},
    {3072, 2816},
    {3073, 2817},
    {3074, 2818},
    {3075, 2819},
    {3328, 3072},
    {3329, 3073},
    {3330, 3074},
    {3331, 3075},
    {3584, 5120},
    {3585, 5122},
    {3586, 5121},
    {3840, 8448},
    {4096, 3328},
    {4097, 3329},
    {4352, 5376},
    {4608, 5632},
    {4864, 6912},
    {5120, 8192},
    {5376, 3584},
    {5377, 3585},
    {5632, 6144},
    {6144, 7680},
    {6656, 9728},
    {6658, 9730},
    {6912, 3840},
    {6913, 3841},
    {6914, 3842},
    {7168, 4096},
    {7169, 4097},
    {7170, 4098},
    {7424, 8704},
    {7680, 9472},
    {7936, 4352},
    {7937, 4353},
    {7938, 4354},
    {7939, 4355},
    {8192, 4608},
    {8193, 4609},
    {8194, 4610},
    {8448, 4864},
    {8449, 4865},
    {8450, 4866},
    {8451, 4867},
    {8452, 4868},
    {8704, 6656},
    {8960, 7168},
    {9216, 5888},
    {9472, 9216},
    {9728, 7424},
    {9984, 6400},
    {10496, 10496},
    {10497, 10497},
    {12032, 12032},
    {12288, 12288},
    {12544, 12544},
    {12545, 12545},
};

// Not every hardware unit goes back: "no unit chosen" stays -2 on the way back, and the second
// hardware code of the standard 9472 unit (11008) maps onto it too.
std::vector<CodePair> MakeHardwareToStandardUnits()
{
    std::vector<CodePair> table;
    for (const CodePair& pair : kStandardToHardwareUnits) {
        // Skipped because 32768 is not to be turned back: it has no entry in this table, while -2
        // gets one of its own below.
        if (pair.first != -2) {
            table.emplace_back(pair.second, pair.first);
        }
    }
    table.emplace_back(-2, -2);
    table.emplace_back(11008, 9472);
    // Swapping the pairs breaks the order Find needs: standard 259 and 260 become the keys 261 and
    // 257.
    std::sort(table.begin(), table.end());
    return table;
}

// Binary search, so the table must be sorted by its first numbers; an entry out of place may not
// be found. In the forward unit table 258 finds {258, 260} and gives 260, while 262 stops at {512,
// 7936}, whose key differs, and gives absent.
template <typename Table> int Find(const Table& table, int code, int absent)
{
    const auto it = std::lower_bound(std::begin(table), std::end(table), code,
                                     [](const CodePair& pair, int key) { return pair.first < key; });
    return it != std::end(table) && it->first == code ? it->second : absent;
}

int UnknownUnit(const char* direction, int code)
{
    qDebug() << "Unit code without a" << direction << "counterpart:" << code;
    return kUnknownUnit;
}

} // namespace

bool IsBuiltInSensorId(int sensorId)
{
    return sensorId >= kFirstBuiltInSensorId && sensorId <= kLastBuiltInSensorId;
}

int BuiltInKindToSensorId(int kind)
{
    // 9 is not among the kinds that are simply added to the first id.
    if ((kind >= 1 && kind <= 8) || kind == 10 || kind == 11) {
        return kFirstBuiltInSensorId + kind;
    }
    // Takes the short kind as well as the id that MapBuiltInSensorId gives for 23012, so that
    // mapping can be reversed here; 13 and 21131 work alike.
    if (kind == 12 || kind == 21130) {
        return 23012;
    }
    if (kind == 13 || kind == 21131) {
        return 23013;
    }
    // Already a sensor id: passed through. What matches nothing gives 0.
    if (kind == 21036 || IsBuiltInSensorId(kind)) {
        return kind;
    }
    return 0;
}

int MapBuiltInSensorId(int sensorId, int& timerType)
{
    // Set first, so sensors outside the shared timer report 0 and not the caller's old value.
    timerType = 0;
    switch (sensorId) {
    case 23001:
    case 23002:
    case 23003:
    case 23004:
    case 23005:
    case 23006:
    case 23007:
    case 23008:
    case 23010:
    case 23011:
    case 23015:
    case 23018:
    case 23019:
    case 23050:
    case 23051:
    case 23052:
    case 23053:
        // Undoes the addition in BuiltInKindToSensorId. All these sensors return the same id, so
        // timerType is what still tells them apart.
        timerType = sensorId - kFirstBuiltInSensorId;
        return 1128; // the two-input digital timer they all run on
    case 23012:
        return 21130;
    case 23013:
        return 21131;
    default:
        return sensorId;
    }
}

int StandardToHardwareUnit(int standardUnit)
{
    // kUnknownUnit doubles as the mark for a miss, so no table entry may have it as its target.
    const int unit = Find(kStandardToHardwareUnits, standardUnit, kUnknownUnit);
    return unit == kUnknownUnit ? UnknownUnit("hardware", standardUnit) : unit;
}

int HardwareToStandardUnit(int hardwareUnit)
{
    // Built at the first call and kept; C++ makes this initialization happen once even with
    // several threads.
    static const std::vector<CodePair> table = MakeHardwareToStandardUnits();
    const int unit = Find(table, hardwareUnit, kUnknownUnit);
    return unit == kUnknownUnit ? UnknownUnit("standard", hardwareUnit) : unit;
}

int StandardToHardwareMeasurementType(int standardMeasurementId)
{
    // Must stay sorted by the standard id, as Find relies on it.
    static constexpr std::array<CodePair, 9> kOthers = {
        {{58, 23}, {60, 80}, {69, 91}, {73, 73}, {77, 77}, {78, 62}, {80, 67}, {92, 92}, {93, 93}}};
    if (standardMeasurementId < 0) {
        return 0;
    }
    // The hardware numbers start one higher here: 0 becomes 1 and 10 becomes 11. That leaves
    // standard 11 without a counterpart; it reaches Find and gives 0, like a negative id.
    if (standardMeasurementId <= 10) {
        return standardMeasurementId + 1;
    }
    if (standardMeasurementId >= 12 && standardMeasurementId <= 57) {
        return standardMeasurementId;
    }
    return Find(kOthers, standardMeasurementId, 0);
}

// Reverses the ranges of StandardToHardwareMeasurementType, with 0 going back to -1, but not every
// pair returns to its start: standard 58 becomes hardware 23, which comes back as 23, and hardware
// 65 gives 25, which goes out again as 25.
int HardwareToStandardMeasurementType(int hardwareType)
{
    static constexpr std::array<CodePair, 10> kOthers = {
        {{62, 78}, {65, 25}, {66, 17}, {67, 80}, {73, 73}, {77, 77}, {80, 60}, {91, 69}, {92, 92}, {93, 93}}};
    if (hardwareType == 0) {
        return -1;
    }
    if (hardwareType >= 1 && hardwareType <= 11) {
        return hardwareType - 1;
    }
    if (hardwareType >= 12 && hardwareType <= 57) {
        return hardwareType;
    }
    // Unlike the forward direction, a miss is logged and gets a value of its own, since 0 is a
    // valid standard id.
    const int type = Find(kOthers, hardwareType, kUnknownStandardMeasurement);
    if (type == kUnknownStandardMeasurement) {
        qDebug() << "Measurement type without a standard id:" << hardwareType;
    }
    return type;
}

} // namespace KLSCodeMaps

/*
 * Converts between USB product ids and interface type codes by a linear search of one small table,
 * with 0 as the answer for no match.
 */
#include "hardware/interfaces/InterfaceTypeCodes.h"

namespace {

// One table serves both directions, so the two conversions cannot drift apart.
const struct
{
    uint16_t product;
    int32_t type;
} kProducts[] = {{2, 3},   {3, 5},   {5, 4},   {6, 6},   {8, 8},   {9, 7},   {10, 11}, {11, 17},  {12, 13},
                 {13, 16}, {14, 22}, {15, 25}, {16, 26}, {17, 28}, {32, 20}, {33, 21}, {128, 19}, {257, 9}};

} // namespace

int32_t InterfaceTypeFromUsbProductId(uint16_t product)
{
    for (const auto& entry : kProducts) {
        if (entry.product == product) {
            return entry.type;
        }
    }
    // A wireless product id is its own type code: 1030 gives 1030, though the reverse lookup gives
    // 0.
    if (product >= 1024 && product <= 1279) {
        return product;
    }
    return 0;
}

uint16_t UsbProductIdFromInterfaceType(int32_t type)
{
    for (const auto& entry : kProducts) {
        if (entry.type == type) {
            return entry.product;
        }
    }
    return 0;
}

#include "core/format/FormatConstants.h"

namespace FormatConstants {

// The Thursday keys lack their closing "!"; they are shown as stored.
QStringList DefaultShortDayNames()
{
    return {"!Sun!", "!Mon!", "!Tue!", "!Wed!", "!Thur", "!Fri!", "!Sat!"};
}

QStringList DefaultLongDayNames()
{
    return {"!Sunday!", "!Monday!", "!Tuesday!", "!Wednesday!", "!Thursday", "!Friday!", "!Saturday!"};
}

QStringList DefaultShortMonthNames()
{
    return {"!Jan!", "!Feb!", "!Mar!", "!Apr!", "!May!", "!Jun!",
            "!Jul!", "!Aug!", "!Sep!", "!Oct!", "!Nov!", "!Dec!"};
}

QStringList DefaultLongMonthNames()
{
    return {"!January!", "!February!", "!March!",     "!April!",   "!May!",      "!June!",
            "!July!",    "!August!",   "!September!", "!October!", "!November!", "!December!"};
}

} // namespace FormatConstants

#pragma once

#include <QString>

// The localized text of a dialog (titles, first file names, filter descriptions, messages).
QString DialogText(int number);

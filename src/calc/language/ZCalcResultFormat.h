#pragma once

#include <QUuid>

#include <functional>

class ZCalcNode;
class ZNumberFormatter;

// The number format of a formula's result inferred from the literals it was written with: as many
// decimals as the most precise literal, scientific notation when a literal uses it, and at least three
// decimals when the formula divides, calls a function or takes a power that is not a whole constant.

// The number format of the data source a constant or fit symbol stands for; null when it has none.
using CalcSourceFormatLookup = std::function<const ZNumberFormatter*(const QUuid& sourceId)>;

// Walks the tree (any depth) and raises formatter's settings; true when any node was taken into account.
// inexact is set when the result may need more decimals than the literals show.
bool InferNumberFormat(const ZCalcNode* node, ZNumberFormatter& formatter, bool& inexact,
                       const CalcSourceFormatLookup& sourceFormat = {});
// InferNumberFormat, then at least three decimals for an inexact result that is not a whole constant.
bool ApplyNumberFormat(const ZCalcNode* root, ZNumberFormatter& formatter,
                       const CalcSourceFormatLookup& sourceFormat = {});

#pragma once

#include <QString>

// Element and attribute names of a syntax tree in the experiment XML that both the tree reader and the
// symbol binding use.
namespace CalcTreeXml {
inline const QString kNodeTag = QStringLiteral("ASTNode");
inline const QString kName = QStringLiteral("Name");
inline const QString kSourceId = QStringLiteral("EUID");
inline const QString kBaseUnit = QStringLiteral("BaseUnit");
inline const QString kDataGroup = QStringLiteral("DataGroup");
inline const QString kDataGroupNumber = QStringLiteral("DataGroupNumber");
// Data-set number of a DataSetId element that does not name one.
constexpr int kDefaultDataGroupNumber = 4095;
} // namespace CalcTreeXml

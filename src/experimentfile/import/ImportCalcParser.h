#pragma once

#include <QDomElement>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>

class ZCalcFunctionTable;
class ZCalcParser;
class ZCalcScopeContainer;

namespace ImportHelper {

// The private calculation parser of a conversion and the scope container (scope 1) its formulas go
// into, written at the end as the "Container" the calculation manager reads when the experiment opens.
// Knows "last" besides the built-in functions. Creates nothing in the running repository: a formula's
// result source is only named by its id, which the calculation manager binds when the experiment opens.
class ImportCalcParser
{
public:
    static constexpr int32_t kScope = 1;
    static constexpr int32_t kLastFunctionId = 43;

    ImportCalcParser();
    ~ImportCalcParser();
    ImportCalcParser(const ImportCalcParser&) = delete;
    ImportCalcParser& operator=(const ImportCalcParser&) = delete;

    // Parses "name=formula" into a new line of the container with angles in degrees for angleSetting 1
    // and the second option for secondSetting 2. True with newId the id the line's result has when the
    // experiment opens: existingId, or a new id when that is null. False, newId untouched, when the
    // formula is not usable (it stays as an error line) or the container refused it. A second formula of
    // one name replaces the first.
    bool ParseExpression(const QString& text, int32_t angleSetting, int32_t secondSetting,
                         const QUuid& existingId, QUuid& newId);
    // Lets formulas name a data source: name is its display name ("[Name]" in formulas).
    bool BindDataSourceSymbol(const QString& name, const QUuid& id);
    // Appends a "Container" element holding the container's lines.
    QDomElement WriteCalculationContainer(QDomElement& parent);

    ZCalcParser& GetParser() const { return *mParser; }
    ZCalcScopeContainer& GetScopeContainer() const { return *mContainer; }

private:
    std::unique_ptr<ZCalcFunctionTable> mCatalogue;
    std::unique_ptr<ZCalcParser> mParser;
    // Destroyed before the parser.
    std::unique_ptr<ZCalcScopeContainer> mContainer;
    // The result ids of the usable lines, by line index.
    std::map<int, QUuid> mLineIds;
};

} // namespace ImportHelper

#pragma once

#include <QDomElement>
#include <QString>

#include <cstdint>

// Items of the experiment control's XML section that the control and the pages' settings both read:
// enumerations by name with the number as fallback, and numbers checked against their ranges.
namespace ExperimentXml {

// "None" … "CreateEmptyRun"; "***Bad value***" for a code outside them.
QString RecordingModeName(int32_t mode);
// A name, else a number within the codes; anything else (a bad-value text included) is None.
int32_t RecordingModeFromText(const QString& text);
// "Undefined" (-1), "Record" … "DataLogging"; "***Bad value***" otherwise.
QString ToolModeName(int32_t mode);
// Only the names count; anything else, an empty text included, is Record.
int32_t ToolModeFromText(const QString& text);
// A run number or settings id: a decimal from 0 to the largest int32; false for anything else.
bool ReadNumber(const QString& text, uint32_t& out);
// The children of that name, first to last; a null element has none.
template <typename F> void ForEachChild(const QDomElement& parent, const QString& name, F&& visit)
{
    for (QDomElement child = parent.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        visit(child);
    }
}

} // namespace ExperimentXml

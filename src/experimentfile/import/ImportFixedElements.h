#pragma once

#include <QDomElement>
#include <QUuid>

class ZNumberFormatter;

// The fixed elements of an imported "DataRepository" section, and the process-wide EUIDs of the
// imported master time and data timer. Both EUIDs start null; the writers give a null one a new id.
namespace ImportHelper {

QUuid GetMasterTimeEUID();
// A converter sets its own per conversion; the null id lets the next writer make one.
void SetMasterTimeEUID(const QUuid& id);
// The master-time EUID, made first when it is null.
QUuid EnsureMasterTimeEUID();
QUuid GetDataTimerEUID();
void SetDataTimerEUID(const QUuid& id);
// Both back to null (tests; nothing of a conversion is left in the process).
void ResetFixedEUIDs();

// "MasterTimeMeasurement": names and unit of the running repository's master time when it has one,
// else the generic time name, "t" and seconds; a "DataSourceNumberFormatter" child when a formatter is
// given.
QDomElement WriteMasterTimeMeasurement(QDomElement& parent, const ZNumberFormatter* formatter = nullptr);
// "DataTimerMeasurement" of fixed content.
QDomElement WriteDataTimerMeasurement(QDomElement& parent);
// An empty "SelectionManager".
QDomElement WriteSelectionManager(QDomElement& parent);

} // namespace ImportHelper

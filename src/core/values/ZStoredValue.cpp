#include "core/values/ZStoredValue.h"

#include "core/format/ZNumberFormatter.h"
#include "core/values/ZStoredString.h"

#include <QDebug>

// Starts at the packed size: a record copy of 0 bytes would silently lose every value.
int ZStoredValue::sRecordSize = ZStoredValue::kPackedSize;

void ZStoredValue::SetRecordSize(int size)
{
    // A larger size would copy past the value; a smaller one would drop part of it.
    if (size != kPackedSize) {
        qDebug() << "ZStoredValue record size" << size << "refused; it stays" << kPackedSize;
        return;
    }
    sRecordSize = size;
}

ZStoredValue::ZStoredValue(const ZStoredString& cell)
{
    // A blank text is no number; the parser alone would read it as 0.
    if (cell.IsEmpty() || cell.GetText().trimmed().isEmpty()) {
        return;
    }
    bool error = true;
    const double value = ZNumberFormatter::StringToDouble(cell.GetText(), &error);
    if (!error) {
        mAttribute = WithState(cell.GetAttribute(), StateValid);
        mValue = value;
    }
}

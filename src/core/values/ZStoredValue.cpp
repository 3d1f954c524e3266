#include "core/values/ZStoredValue.h"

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

#pragma once

#include <QDomElement>
#include <QList>
#include <QString>

#include <cstdint>

// A number of an object within its kind (its namespace): runs, trials, workbook pages and more.
// A process-wide registry keeps per namespace the numbers in use and the released numbers that an
// undone deletion may bring back; it is saved into and read from the experiment file.
class ZNumberedObjectID
{
public:
    ZNumberedObjectID();
    // Rebuilds an identifier stored elsewhere; registers nothing.
    ZNumberedObjectID(const QString& nameSpace, int32_t number);

    bool operator==(const ZNumberedObjectID& other) const;
    bool operator!=(const ZNumberedObjectID& other) const { return !(*this == other); }
    int32_t GetNumber() const { return mNumber; }
    QString GetNamespace() const { return mNamespace; }

    // A new number: the namespace's next number, now in use and no longer restorable.
    static ZNumberedObjectID Create(const QString& nameSpace);
    // The last number of the in-use list plus 1, or 1 for an empty list.
    static int32_t NextNumber(const QString& nameSpace);
    // The object is being deleted; with keep its number may come back through Restore.
    void Release(bool keep);
    // A released number comes back into use, in ascending place.
    void Restore();
    bool IsReleased() const;
    static void RemoveInUse(const QString& nameSpace, int32_t number);
    static void ClearAll();
    // Writes the in-use numbers as "namespace" elements with "nameID" children.
    static void SaveAll(QDomElement& element);
    // Clears the registry and reads it back; released lists stay empty.
    static void OpenAll(const QDomElement& element);
    // Copies of one namespace's lists.
    static QList<int32_t> GetInUseNumbers(const QString& nameSpace);
    static QList<int32_t> GetReleasedNumbers(const QString& nameSpace);

    // "None": the namespace of an identifier made without one.
    static QString DefaultNamespace();

private:
    int32_t mNumber;
    QString mNamespace;
};

// The null identifier (0, "None"); run identifiers are compared with it.
const ZNumberedObjectID& GetNullNumberedObjectID();

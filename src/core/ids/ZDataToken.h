#pragma once

#include "core/values/UnitType.h"
#include "core/xml/ISavable.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>

class QMimeData;

// Names one data set of one data source with the source's kind and the unit its values are meant in.
// A plain value: it stays valid as text or bytes when the objects it names are deleted and made again.
class ZDataToken : public ISavable
{
public:
    static constexpr int kByteArraySize = 40;

    // The empty token: null ids, type 0, unit −1, point index −1.
    ZDataToken() = default;
    ZDataToken(const QUuid& dataSourceId, const QUuid& dataSetId, uint32_t dataSourceType, UnitType unitType)
        : mDataSourceID(dataSourceId), mDataSetID(dataSetId), mDataSourceType(dataSourceType),
          mUnitType(unitType)
    {
    }
    // Reads the 40-byte form; an empty or short array gives the empty token.
    explicit ZDataToken(const QByteArray& bytes);
    ZDataToken(const ZDataToken&) = default;
    ZDataToken& operator=(const ZDataToken&) = default;

    QByteArray ToByteArray() const;

    // "EUID", "TokenDataSetID", "TokenDataSourceType", "TokenUnitType" of the owner's element.
    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // Drag-and-drop form under the given format name ("ZDataToken" or "ZDataTokenInd").
    void WriteToMimeData(QMimeData& mimeData, const QString& format) const;
    // False, token unchanged, when the mime data holds no readable token under that format.
    bool ReadFromMimeData(const QMimeData& mimeData, const QString& format);

    // Keeps the unit unless it is convertible with the current one.
    bool SetUnitType(UnitType unit);

    const QUuid& GetDataSourceID() const { return mDataSourceID; }
    void SetDataSourceID(const QUuid& id) { mDataSourceID = id; }
    const QUuid& GetDataSetID() const { return mDataSetID; }
    void SetDataSetID(const QUuid& id) { mDataSetID = id; }
    uint32_t GetDataSourceType() const { return mDataSourceType; }
    void SetDataSourceType(uint32_t type) { mDataSourceType = type; }
    UnitType GetUnitType() const { return mUnitType; }
    // Position of a point in the data set for manual sampling and preview values; −1 for none.
    // Not saved, not in the byte or mime forms, not compared.
    int32_t GetPointIndex() const { return mPointIndex; }
    void SetPointIndex(int32_t index) { mPointIndex = index; }

    // Same data source, data set and unit.
    bool operator==(const ZDataToken& other) const
    {
        return mDataSourceID == other.mDataSourceID && mDataSetID == other.mDataSetID &&
               mUnitType == other.mUnitType;
    }
    bool operator!=(const ZDataToken& other) const { return !(*this == other); }

private:
    QUuid mDataSourceID;
    QUuid mDataSetID;
    uint32_t mDataSourceType = 0;
    UnitType mUnitType = UnitCode::None;
    int32_t mPointIndex = -1;
};

#include "datasheets/raw/RawSensorDatasheet.h"

#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/raw/ByteBufferCursor.h"

#include <algorithm>

namespace {

constexpr uint8_t kExtensionCommands = 1;
constexpr uint8_t kExtensionLocalised = 2;
constexpr uint8_t kExtensionShortNames = 3;
constexpr uint32_t kCommandEntrySize = 18;
constexpr int kModelBytes = 10;
constexpr int kIconBytes = 32;
constexpr uint32_t kFormat2 = 0x20000;

// Macro types whose body starts with one input.
bool HasSingleInput(int type)
{
    return type == 3 || type == 4 || type == 5 || type == 7;
}

// Parameters that a macro of this type and subtype carries in its record; type 5 counts its own.
int TabledParameterCount(int type, int subtype)
{
    switch (type) {
    case 3:
    case 7:
        return 4;
    case 4:
        switch (subtype) {
        case 1:
        case 3:
        case 5:
        case 13:
        case 14:
            return 1;
        case 2:
        case 4:
        case 7:
            return 2;
        case 15:
            return 4;
        default:
            return 0;
        }
    case 8:
        return subtype == 8 ? 4 : 0;
    default:
        return 0;
    }
}

} // namespace

bool RawSensorDatasheet::UsesFixedPoint(uint16_t sensorId)
{
    return !((sensorId >= 20000 && sensorId <= 20999) || (sensorId >= 30000 && sensorId <= 30999));
}

uint32_t RawSensorDatasheet::Checksum(const uint8_t* bytes, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    return ~sum;
}

bool RawMeasurementMacro::UsesFixedPoint() const
{
    const RawSensorDatasheet* sheet = mOwner ? mOwner->mOwner : nullptr;
    return sheet ? sheet->mFixedPoint : true;
}

bool RawMeasurementMacro::Read(ByteBufferCursor& cursor)
{
    mParameters.clear();
    mInputs.clear();
    mType = cursor.ReadInt8();
    const uint8_t bodyLength = cursor.ReadUInt8();
    int parameterCount = 0;
    switch (mType) {
    case 0:
        mDataSize = 4;
        break;
    case 1:
    case 2:
        mDataSize = cursor.ReadUInt8();
        break;
    case 3:
        mInputs.append(cursor.ReadUInt16());
        break;
    case 4:
        mInputs.append(cursor.ReadUInt16());
        mSubtype = cursor.ReadUInt8();
        break;
    case 5:
        mInputs.append(cursor.ReadUInt16());
        parameterCount = std::max(0, (bodyLength - 2) / 4);
        break;
    case 6:
        cursor.ReadString(mText);
        break;
    case 7: {
        mInputs.append(cursor.ReadUInt16());
        const uint8_t flags = cursor.ReadUInt8();
        for (int bit = 0; bit < 4; ++bit) {
            mCalFlags[bit] = (flags >> bit) & 1;
        }
        break;
    }
    case 8: {
        const uint8_t count = cursor.ReadUInt8();
        if (count > 0 && count < 128) {
            for (int i = 0; i < std::min<int>(count, kMaxInputs); ++i) {
                mInputs.append(cursor.ReadUInt16());
            }
        }
        mSubtype = cursor.ReadUInt8();
        break;
    }
    default:
        break;
    }
    if (mType != 5) {
        parameterCount = TabledParameterCount(mType, mSubtype);
    }
    // Only type 5 counts by the body length; every other type reads its tabled count whatever the
    // length says, and the cursor stops at the end of the bytes.
    const bool fixedPoint = UsesFixedPoint();
    for (int i = 0; i < parameterCount && !cursor.HasOverflowed(); ++i) {
        mParameters.append(fixedPoint ? cursor.ReadFixed() : cursor.ReadFloat());
    }
    return !cursor.HasOverflowed();
}

bool RawMeasurementMacro::Write(ByteBufferCursor& cursor) const
{
    cursor.WriteUInt8(static_cast<uint32_t>(mType));
    const size_t lengthOffset = cursor.Offset();
    cursor.WriteUInt8(0);
    const size_t bodyStart = cursor.Offset();
    const uint32_t firstInput = mInputs.isEmpty() ? 0u : static_cast<uint32_t>(mInputs.first());
    switch (mType) {
    case 1:
    case 2:
        cursor.WriteUInt8(static_cast<uint32_t>(mDataSize));
        break;
    case 3:
    case 5:
        cursor.WriteUInt16(firstInput);
        break;
    case 4:
        cursor.WriteUInt16(firstInput);
        cursor.WriteUInt8(static_cast<uint32_t>(mSubtype));
        break;
    case 6:
        cursor.WriteString(mText);
        break;
    case 7: {
        cursor.WriteUInt16(firstInput);
        uint32_t flags = 0;
        for (int bit = 0; bit < 4; ++bit) {
            flags |= mCalFlags[bit] ? 1u << bit : 0u;
        }
        cursor.WriteUInt8(flags);
        break;
    }
    case 8: {
        const int count = std::min<int>(mInputs.size(), kMaxInputs);
        cursor.WriteUInt8(static_cast<uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            cursor.WriteUInt16(static_cast<uint32_t>(mInputs[i]));
        }
        cursor.WriteUInt8(static_cast<uint32_t>(mSubtype));
        break;
    }
    default:
        break;
    }
    const bool fixedPoint = UsesFixedPoint();
    for (double parameter : mParameters) {
        fixedPoint ? cursor.WriteFixed(parameter) : cursor.WriteFloat(parameter);
    }
    // A macro with fewer parameters than its type reads gets zeros, so its bytes read back.
    for (int i = mParameters.size(); mType != 5 && i < TabledParameterCount(mType, mSubtype); ++i) {
        cursor.WriteUInt32(0);
    }
    const size_t bodyLength = cursor.Offset() - bodyStart;
    if (bodyLength > 0xFF) {
        return false;
    }
    cursor.WriteUInt8(static_cast<uint32_t>(bodyLength), lengthOffset);
    return !cursor.HasOverflowed();
}

RawDatasheetMeasurement::RawDatasheetMeasurement(RawSensorDatasheet* owner)
    : mOwner(owner), mName(QStringLiteral("@")), mUnits(mName), mShortName(mName), mLocalisedName(mName),
      mLocalisedUnits(mName), mLocalisedShortName(mName), mMacro(this)
{
}

bool RawDatasheetMeasurement::FlagsAreBitSet() const
{
    if (!mOwner) {
        return false;
    }
    const uint32_t version = mOwner->GetVersionNumber();
    return version == 0 || version >= kFormat2;
}

bool RawDatasheetMeasurement::Read(ByteBufferCursor& cursor)
{
    mId = cursor.ReadUInt16();
    cursor.ReadString(mName);
    cursor.ReadString(mUnits);
    if (!mMacro.Read(cursor)) {
        return false;
    }
    const uint8_t flags = cursor.ReadUInt8();
    if (FlagsAreBitSet()) {
        mVisibleSds = flags & 0x01;
        mInternal = flags & 0x02;
        mRoamexDefault = flags & 0x04;
        mRoamexDisplay = flags & 0x08;
        mZeroOnRead = flags & 0x40;
        mOffsetZero = flags & 0x80;
    } else {
        mVisibleSds = flags != 0;
        mRoamexDefault = flags != 0;
        mInternal = false;
        mRoamexDisplay = true;
    }
    const bool fixedPoint = mOwner ? mOwner->mFixedPoint : true;
    auto number = [&] { return fixedPoint ? cursor.ReadFixed() : cursor.ReadFloat(); };
    mAccuracy = number();
    mPrecision = cursor.ReadUInt8();
    mDisplay = cursor.ReadUInt8();
    mMinimum = number();
    mMaximum = number();
    mTypicalMin = number();
    mTypicalMax = number();
    return !cursor.HasOverflowed();
}

bool RawDatasheetMeasurement::Write(ByteBufferCursor& cursor) const
{
    cursor.WriteUInt16(mId);
    cursor.WriteString(mName);
    cursor.WriteString(mUnits);
    if (!mMacro.Write(cursor)) {
        return false;
    }
    uint32_t flags = 0;
    if (FlagsAreBitSet()) {
        flags = (mVisibleSds ? 0x01 : 0) | (mInternal ? 0x02 : 0) | (mRoamexDefault ? 0x04 : 0) |
                (mRoamexDisplay ? 0x08 : 0) | (mReserved1 ? 0x10 : 0) | (mReserved2 ? 0x20 : 0) |
                (mZeroOnRead ? 0x40 : 0) | (mOffsetZero ? 0x80 : 0);
    } else {
        flags = mVisibleSds ? 1 : 0;
    }
    cursor.WriteUInt8(flags);
    const bool fixedPoint = mOwner ? mOwner->mFixedPoint : true;
    auto number = [&](double value) { fixedPoint ? cursor.WriteFixed(value) : cursor.WriteFloat(value); };
    number(mAccuracy);
    cursor.WriteUInt8(mPrecision);
    cursor.WriteUInt8(mDisplay);
    number(mMinimum);
    number(mMaximum);
    number(mTypicalMin);
    number(mTypicalMax);
    return !cursor.HasOverflowed();
}

bool CompareMeasurementIds(const std::unique_ptr<RawDatasheetMeasurement>& a,
                           const std::unique_ptr<RawDatasheetMeasurement>& b)
{
    return a->mId < b->mId;
}

void RawSensorDatasheet::Reset()
{
    mModel.clear();
    mIcon.clear();
    mName.clear();
    mLocalisedName.clear();
    mMeasurements.clear();
    mSupportedCommands.clear();
}

uint32_t RawSensorDatasheet::GetVersionNumber() const
{
    return ParseDatasheetVersion(mVersion.data());
}

RawDatasheetMeasurement* RawSensorDatasheet::FindMeasurement(int id) const
{
    for (const auto& m : mMeasurements) {
        if (m->mId == id) {
            return m.get();
        }
    }
    return nullptr;
}

bool RawSensorDatasheet::ReadFromBytes(const QByteArray& bytes)
{
    // The cursor only reads; it takes a writable pointer because it also writes.
    ByteBufferCursor cursor(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.constData())),
                            static_cast<size_t>(bytes.size()));
    return Read(cursor);
}

bool RawSensorDatasheet::Read(ByteBufferCursor& cursor)
{
    mErrorCode = kDatasheetOk;
    Reset();
    mId = cursor.ReadUInt16();
    mFixedPoint = UsesFixedPoint(mId);
    mMaxDatasheet = cursor.ReadUInt16();
    mSize = cursor.ReadUInt16();
    mExtSize = cursor.ReadUInt16();
    mSensorClass = cursor.ReadUInt16();
    mVersion.fill(0);
    cursor.ReadBytes(mVersion.data(), mVersion.size());
    char model[kModelBytes] = {};
    cursor.ReadBytes(model, sizeof model);
    mModel = QString::fromUtf8(model, static_cast<int>(qstrnlen(model, sizeof model))).trimmed();
    const uint16_t measurementCount = cursor.ReadUInt16();
    mIcon = QByteArray(kIconBytes, '\0');
    cursor.ReadBytes(mIcon.data(), kIconBytes);
    cursor.ReadString(mName);
    mMinRate = cursor.ReadUInt32();
    mMaxRate = cursor.ReadUInt32();
    mDefaultRate = cursor.ReadUInt32();
    mLatency = cursor.ReadUInt32();
    mWarmup = cursor.ReadUInt32();

    if (mSize > kMaxSize || mSize > mMaxDatasheet) {
        mErrorCode = kDatasheetTooLarge;
        return false;
    }
    if (measurementCount > kMaxMeasurements) {
        mErrorCode = kDatasheetTooManyMeasurements;
        return false;
    }
    if (!cursor.HasOverflowed()) {
        for (int i = 0; i < measurementCount; ++i) {
            mMeasurements.push_back(std::make_unique<RawDatasheetMeasurement>(this));
            if (!mMeasurements.back()->Read(cursor)) {
                mErrorCode = kDatasheetRecordFailed;
                return false;
            }
        }
    }
    std::stable_sort(mMeasurements.begin(), mMeasurements.end(), CompareMeasurementIds);
    if (!cursor.HasOverflowed()) {
        const size_t checksumOffset = cursor.Offset();
        mChecksum = cursor.ReadUInt32();
        if (cursor.HasOverflowed()) {
            mErrorCode = kDatasheetChecksumMissing;
            return false;
        }
        if (mChecksum != Checksum(cursor.Start(), checksumOffset)) {
            mErrorCode = kDatasheetChecksumMismatch;
            return false;
        }
        if (mSize != static_cast<uint16_t>(cursor.Offset())) {
            mErrorCode = kDatasheetSizeMismatch;
            return false;
        }
    }
    if (GetVersionNumber() >= kFormat2 && mExtSize > 4) {
        ReadExtension(cursor);
    }
    LinkInputs();
    if (mErrorCode != kDatasheetOk) {
        return false;
    }
    if (cursor.HasOverflowed()) {
        mErrorCode = kDatasheetRecordFailed;
        return false;
    }
    return true;
}

void RawSensorDatasheet::ReadExtension(ByteBufferCursor& cursor)
{
    if (cursor.HasOverflowed()) {
        return;
    }
    const size_t start = cursor.Offset();
    const size_t recordsEnd = start + (mExtSize - 4u);
    // Every pass takes at least the 3 header bytes or overflows, so the loop ends within the buffer.
    while (!cursor.HasOverflowed() && cursor.Offset() != recordsEnd) {
        const uint8_t tag = cursor.ReadUInt8();
        const uint16_t length = cursor.ReadUInt16();
        const size_t recordEnd = cursor.Offset() + length;
        auto inside = [&] { return !cursor.HasOverflowed() && cursor.Offset() < recordEnd; };
        if (tag == kExtensionCommands) {
            while (inside() &&
                   static_cast<uint32_t>(mSupportedCommands.size()) < length / kCommandEntrySize) {
                const uint8_t command = cursor.ReadUInt8();
                const uint8_t size = cursor.ReadUInt8();
                mSupportedCommands.append(qMakePair(command, size));
                uint8_t reserved[16];
                cursor.ReadBytes(reserved, sizeof reserved);
            }
        } else if (tag == kExtensionLocalised) {
            mLanguageId = cursor.ReadUInt16();
            cursor.ReadWideString(mLocalisedName);
            while (inside()) {
                if (RawDatasheetMeasurement* m = FindMeasurement(cursor.ReadUInt16())) {
                    cursor.ReadWideString(m->mLocalisedName);
                    cursor.ReadWideString(m->mLocalisedUnits);
                    cursor.ReadWideString(m->mLocalisedShortName);
                }
            }
        } else if (tag == kExtensionShortNames) {
            while (inside()) {
                if (RawDatasheetMeasurement* m = FindMeasurement(cursor.ReadUInt16())) {
                    cursor.ReadString(m->mShortName);
                }
            }
        } else {
            uint8_t skipped[256];
            for (size_t left = length; left > 0 && !cursor.HasOverflowed();) {
                const size_t n = std::min(left, sizeof skipped);
                cursor.ReadBytes(skipped, n);
                left -= n;
            }
        }
        // A record whose content does not end where its length says fails the read; the next record
        // is taken from where this one stopped.
        if (cursor.HasOverflowed() || cursor.Offset() != recordEnd) {
            mErrorCode = kDatasheetRecordFailed;
        }
    }
    if (cursor.HasOverflowed() || mErrorCode != kDatasheetOk) {
        return;
    }
    const size_t checksumOffset = cursor.Offset();
    mChecksum = cursor.ReadUInt32();
    if (cursor.HasOverflowed()) {
        mErrorCode = kDatasheetChecksumMissing;
    } else if (mChecksum != Checksum(cursor.Start() + start, checksumOffset - start)) {
        mErrorCode = kDatasheetChecksumMismatch;
    }
}

void RawSensorDatasheet::LinkInputs()
{
    for (const auto& m : mMeasurements) {
        RawMeasurementMacro& macro = m->mMacro;
        macro.mInputMeasurement = nullptr;
        if (HasSingleInput(macro.mType) && !macro.mInputs.isEmpty()) {
            macro.mInputMeasurement = FindMeasurement(macro.mInputs.first());
        }
    }
}

bool RawSensorDatasheet::WriteToBytes(QByteArray& bytes)
{
    bytes = QByteArray(kMaxSize, '\0');
    ByteBufferCursor cursor(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<size_t>(bytes.size()));
    uint32_t length = 0;
    const bool written = Write(cursor, &length);
    bytes.truncate(static_cast<int>(cursor.Offset()));
    return written;
}

bool RawSensorDatasheet::Write(ByteBufferCursor& cursor, uint32_t* length)
{
    mErrorCode = kDatasheetOk;
    mFixedPoint = UsesFixedPoint(mId);
    cursor.WriteUInt16(mId);
    cursor.WriteUInt16(mMaxDatasheet);
    cursor.WriteUInt16(mSize);
    cursor.WriteUInt16(mExtSize);
    cursor.WriteUInt16(mSensorClass);
    cursor.WriteBytes(mVersion.data(), mVersion.size());
    QByteArray model = mModel.toLatin1();
    model.append(16, '\0');
    cursor.WriteBytes(model.constData(), kModelBytes);
    cursor.WriteUInt16(static_cast<uint32_t>(std::min<size_t>(mMeasurements.size(), 0xFFFF)));
    QByteArray icon = mIcon.left(kIconBytes);
    icon.append(kIconBytes - icon.size(), '\0');
    cursor.WriteBytes(icon.constData(), kIconBytes);
    cursor.WriteString(mName);
    cursor.WriteUInt32(mMinRate);
    cursor.WriteUInt32(mMaxRate);
    cursor.WriteUInt32(mDefaultRate);
    cursor.WriteUInt32(mLatency);
    cursor.WriteUInt32(mWarmup);
    if (mMeasurements.size() > static_cast<size_t>(kMaxMeasurements)) {
        mErrorCode = kDatasheetTooManyMeasurements;
        return false;
    }
    std::stable_sort(mMeasurements.begin(), mMeasurements.end(), CompareMeasurementIds);
    for (const auto& m : mMeasurements) {
        if (!m->Write(cursor)) {
            mErrorCode = kDatasheetRecordFailed;
            return false;
        }
    }
    if (!cursor.HasOverflowed()) {
        mSize = static_cast<uint16_t>(cursor.Offset() + 4);
        cursor.WriteUInt16(mSize, 4);
    }
    const size_t checksumOffset = cursor.Offset();
    cursor.WriteUInt32(0);
    if (!cursor.HasOverflowed() && GetVersionNumber() >= kFormat2) {
        WriteExtension(cursor);
    }
    cursor.WriteUInt32(Checksum(cursor.Start(), checksumOffset), checksumOffset);
    if (length) {
        *length = static_cast<uint32_t>(cursor.Offset());
    }
    if (cursor.HasOverflowed()) {
        mErrorCode = kDatasheetRecordFailed;
    }
    return mErrorCode == kDatasheetOk;
}

void RawSensorDatasheet::WriteExtension(ByteBufferCursor& cursor)
{
    const size_t start = cursor.Offset();
    auto begin = [&](uint8_t tag) {
        cursor.WriteUInt8(tag);
        const size_t at = cursor.Offset();
        cursor.WriteUInt16(0);
        return at;
    };
    auto finish = [&](size_t at) {
        const size_t recordLength = cursor.Offset() - at - 2;
        if (recordLength > 0xFFFF) {
            cursor.overflowed = 1;
        }
        cursor.WriteUInt16(static_cast<uint32_t>(recordLength), at);
    };

    size_t at = begin(kExtensionShortNames);
    for (const auto& m : mMeasurements) {
        cursor.WriteUInt16(m->mId);
        cursor.WriteString(m->mShortName);
    }
    finish(at);
    if (mLanguageId != 0) {
        at = begin(kExtensionLocalised);
        cursor.WriteUInt16(mLanguageId);
        cursor.WriteWideString(mLocalisedName);
        for (const auto& m : mMeasurements) {
            cursor.WriteUInt16(m->mId);
            cursor.WriteWideString(m->mLocalisedName);
            cursor.WriteWideString(m->mLocalisedUnits);
            cursor.WriteWideString(m->mLocalisedShortName);
        }
        finish(at);
    }
    if (!mSupportedCommands.isEmpty()) {
        at = begin(kExtensionCommands);
        const uint8_t reserved[16] = {};
        for (const auto& command : mSupportedCommands) {
            cursor.WriteUInt8(command.first);
            cursor.WriteUInt8(command.second);
            cursor.WriteBytes(reserved, sizeof reserved);
        }
        finish(at);
    }
    if (!cursor.HasOverflowed()) {
        mExtSize = static_cast<uint16_t>(cursor.Offset() - start + 4);
        cursor.WriteUInt16(mExtSize, 6);
    }
    cursor.WriteUInt32(Checksum(cursor.Start() + start, cursor.Offset() - start));
}

#pragma once

#include "../repository/RepositoryFixture.h"

#include "core/events/ZEventHandlerHost.h"
#include "core/strings/LabelFormats.h"
#include "data/api/DataSourceEventArgs.h"
#include "data/api/IDataSource.h"
#include "data/sets/ZDataSegment.h"
#include "data/sets/ZDataSet.h"

#include "support/FakeSensorMeasurement.h"

#include <QDomDocument>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// The label formats the bridge installs, for the life of a test; the symbol is joined with " | " so
// that it cannot be mistaken for the object or channel part.
class VideoLabelFormats
{
public:
    VideoLabelFormats() : mSaved(GetLabelFormats())
    {
        LabelFormatTexts formats = mSaved;
        formats.mChannelFormat = QStringLiteral("%1, Ch %2");
        formats.mFreePartFormat = QStringLiteral("%1, %2");
        formats.mPairFormat = QStringLiteral("%1, %2");
        formats.mLabelFormat = QStringLiteral("%1 | %2");
        SetLabelFormats(formats);
    }
    ~VideoLabelFormats() { SetLabelFormats(mSaved); }
    VideoLabelFormats(const VideoLabelFormats&) = delete;
    VideoLabelFormats& operator=(const VideoLabelFormats&) = delete;

private:
    LabelFormatTexts mSaved;
};

// Counts the change events of one source and keeps its name changes.
class SourceEventLog : public ZEventHandlerHost
{
public:
    void Watch(ZData::IDataSource& source)
    {
        source.DataSourceChanged.AddHandler(MakeDelegate(this, &SourceEventLog::OnChanged));
        source.NameChanged.AddHandler(MakeDelegate(this, &SourceEventLog::OnNameChanged));
        source.NumberFormatterChanged.AddHandler(MakeDelegate(this, &SourceEventLog::OnFormatterChanged));
    }
    void OnChanged(ZData::IDataSource&) { ++mChanged; }
    void OnNameChanged(ZData::IDataSource&, ZData::ZNameChangedEventArgs& args)
    {
        mNames.push_back({args.mOldName, args.mNewName, args.mKind});
    }
    void OnFormatterChanged(ZData::IDataSource&, ZData::ZNumberFormatterChangedEventArgs&) { ++mFormatters; }

    struct NameChange
    {
        QString oldName;
        QString newName;
        int32_t kind;
    };
    int mChanged = 0;
    int mFormatters = 0;
    std::vector<NameChange> mNames;
};

// A measured source with a channel label and its two switches, announced as the sensor measurement
// announces them: a changed switch or label raises the change event, the symbol switch a symbol-name
// change.
class LabelledSource : public FakeSensorMeasurement
{
public:
    using FakeSensorMeasurement::FakeSensorMeasurement;

    QString GetChannelLabel() const override { return mLabel; }
    void SetChannelLabel(const QString& label) override
    {
        mLabel = label;
        RaiseDataSourceChanged();
    }
    bool GetShowChannelLabel() const override { return mShow; }
    void SetShowChannelLabel(bool show) override
    {
        mShow = show;
        RaiseDataSourceChanged();
    }
    bool GetShowChannelLabelInSymbol() const override { return mShowInSymbol; }
    void SetShowChannelLabelInSymbol(bool show) override
    {
        mShowInSymbol = show;
        ZData::ZNameChangedEventArgs args(GetSymbolName(), GetSymbolName(), 3);
        RaiseNameChanged(args);
    }

private:
    QString mLabel;
    bool mShow = false;
    bool mShowInSymbol = false;
};

// The repository saved into a document and opened again in a fresh one.
inline void SaveAndReopenRepository(ZDataRepository*& repository, const std::function<void()>& restart)
{
    QDomDocument saved;
    QDomElement section = saved.createElement(QStringLiteral("DataRepository"));
    saved.appendChild(section);
    EXPECT_TRUE(repository->Save(section));
    const QString text = saved.toString();
    restart();
    QDomDocument read;
    ASSERT_TRUE(read.setContent(text));
    EXPECT_TRUE(repository->Open(read.documentElement()));
}

// The element one source writes of itself, as the repository would store it.
inline QDomElement SavedElement(QDomDocument& document, ZDataSource& source)
{
    QDomElement element = document.createElement(QStringLiteral("DataSource"));
    document.appendChild(element);
    EXPECT_TRUE(source.Save(element));
    return element;
}

// The storage kinds of a data set's first segment: independent, and whether the values are text.
inline std::pair<int, bool> StorageKindsOf(const ZDataSet& dataSet)
{
    if (dataSet.GetSegmentCount() == 0) {
        return {-1, false};
    }
    const ZDataSegment* segment = dataSet.GetSegment(0);
    return {segment->GetIndependentStorage()->GetStorageType(),
            segment->GetDependentStorage()->IsTextStorage()};
}

// The dependent values of a data set, in order.
inline std::vector<double> DependentValues(const ZDataSet& dataSet)
{
    std::vector<double> values;
    for (uint32_t i = 0; i < dataSet.GetCount(); ++i) {
        ZStoredValue value;
        dataSet.GetValue(i, value);
        values.push_back(value.GetValue());
    }
    return values;
}

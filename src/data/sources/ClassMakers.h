#pragma once

#include <QString>
#include <QUuid>

#include <any>
#include <cstdint>
#include <functional>
#include <vector>

class ZDataSource;

namespace ZData {
class IDataBundle;
class IDataBundleOwner;
} // namespace ZData

// The arguments a factory hands to a source class's maker; each class reads the fields its
// constructor takes and leaves the rest.
struct SourceMakeArgs
{
    // The new source's EUID (null for the loading form).
    QUuid mID;
    // The factory's integer and flag arguments, in the factory's order.
    std::vector<int32_t> mIntegers;
    std::vector<bool> mFlags;
    QString mText;
    // The source the new one follows: the real measurement of a virtual sensor measurement, the
    // measured source of a cross-run or snapshot measurement, the parameter of a parameter measurement.
    QUuid mSourceID;
    // The master measurement that a time, wavelength or data-timer object follows.
    ZDataSource* mMaster = nullptr;
    // Any further argument (a video-analysis sensor or context, a bundle), in the factory's order.
    std::vector<std::any> mMore;
};

// What a source class registers for its DataMeasSourceType. Every part may be empty: a kind without
// a loading form is skipped by Open, one without a creating form makes nothing in the factories.
struct SourceClassMaker
{
    // The loading form: an object with a null EUID that Open then lets read its element.
    std::function<ZDataSource*()> mLoad;
    // The creating form used by the factories and for the master sources.
    std::function<ZDataSource*(const SourceMakeArgs&)> mCreate;
    // The interface a factory hands out for a new object (ICalculationMeasurement, IVideoDataSource,
    // IIndependentMeasurement...), as a pointer to exactly that interface type converted to void*;
    // empty for the kinds whose factory returns a token.
    std::function<void*(ZDataSource*)> mHandOut;
};

// What a bundle class registers for its kind (ClassMakers::BundleKind). Every bundle answers its
// id and is released through the bundle interface, so any registered maker's mGetID and mDestroy serve
// a bundle of any kind.
struct BundleClassMaker
{
    std::function<ZData::IDataBundle*(ZData::IDataBundleOwner*)> mCreate;
    std::function<QUuid(ZData::IDataBundle*)> mGetID;
    std::function<void(ZData::IDataBundle*)> mDestroy;
    // The repository's deletion takes the bundle off its inputs at once, before it destroys it.
    std::function<void(ZData::IDataBundle*)> mDetach;
    // Tells the bundle whether the repository is deleting every source under it.
    std::function<void(ZData::IDataBundle*, bool)> mMarkDeleted;
};

// The makers that the source and bundle classes register by kind, and the record of which kind made
// each bundle still alive. Process-wide: registrations outlive the repository.
namespace ClassMakers {

// Bundle kinds, in the order of the bundle factories.
enum BundleKind : int32_t
{
    kBundle1D = 1,
    kBundle2D,
    kBundleND,
    kBundleFFT,
    kBundleHistogram,
    kBundleCurveFit
};

// A class makes its objects for its DataMeasSourceType known; a later registration replaces an
// earlier one.
void RegisterSourceClass(int32_t kind, SourceClassMaker maker);
// Null when nothing is registered for the kind.
const SourceClassMaker* FindSourceClass(int32_t kind);
// As RegisterSourceClass, for the bundle classes.
void RegisterBundleClass(int32_t kind, BundleClassMaker maker);
const BundleClassMaker* FindBundleClass(int32_t kind);
// Notes the kind whose maker made the bundle.
void RecordBundleKind(ZData::IDataBundle* bundle, int32_t kind);
// Whether the bundle was made through a maker and not released yet.
bool IsRecordedBundle(ZData::IDataBundle* bundle);
// Destroys a bundle through a registered maker; false (and nothing done) when none can.
bool ReleaseDataBundle(ZData::IDataBundle* bundle);
// Through the maker that made the bundle; nothing for a bundle no maker made or is released.
void DetachDataBundle(ZData::IDataBundle* bundle);
void MarkDataBundleDeleted(ZData::IDataBundle* bundle, bool deleted);

} // namespace ClassMakers

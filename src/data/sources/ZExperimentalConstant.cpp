/*
 * Adds to the single-value base what sets a constant apart: its type number and whether the user
 * defined it. Both are written after the base's own data but read before it, and both decide
 * whether the stored names are preferred.
 */
#include "data/sources/ZExperimentalConstant.h"

#include "core/xml/XmlAttributes.h"
#include "data/api/IRepositoryInternals.h"

ZExperimentalConstant::ZExperimentalConstant() : ZSingleValueBinding(QUuid()) {}

ZExperimentalConstant::ZExperimentalConstant(const QUuid& id, bool userDefined)
    : ZSingleValueBinding(id), mIsUserDefined(userDefined)
{
}

ZExperimentalConstant::~ZExperimentalConstant()
{
    // Adapters that watch the constant let go of it while its events still exist.
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

// Always answers. The flag comes out false only for a constant that is not the user's, while a
// repository exists and has a template for its type; without a repository the stored names are all
// there is.
bool ZExperimentalConstant::GetStoredNamesPreference(bool& preferStored) const
{
    const ZData::IRepositoryInternals* repository = ZData::GetRepositoryInternals();
    preferStored = mIsUserDefined || repository == nullptr ||
                   !repository->HasExperimentalConstantTemplate(mConstantType);
    return true;
}

bool ZExperimentalConstant::Save(QDomElement& element)
{
    if (!ZSingleValueBinding::Save(element)) {
        return false;
    }
    WriteIntAttribute(element, QStringLiteral("ConstantType"), mConstantType);
    WriteBoolAttribute(element, QStringLiteral("IsUserDefined"), mIsUserDefined);
    return true;
}

bool ZExperimentalConstant::Open(const QDomElement& element)
{
    // Read first: whether the stored names apply depends on them.
    ReadBoolAttribute(element, QStringLiteral("IsUserDefined"), mIsUserDefined);
    // Starts from 0 so that a type left from earlier does not survive opening.
    int32_t type = 0;
    XmlTextToInt(element.attribute(QStringLiteral("ConstantType")), type);
    mConstantType = type;
    return ZSingleValueBinding::Open(element);
}

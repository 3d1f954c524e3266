#include "data/bundles/ZDataBundle2D.h"

#include "core/ids/SharedEnums.h"
#include "data/analysis/ZSelection.h"

// Neutral bodies until the selection and removal operations of the two-input bundle are built.

void ZDataBundle2D::MakeWholeRangeSelection(ZSelection&, ZSelection&) {}

void ZDataBundle2D::MakeValueRangeSelections(uint32_t, const ZStoredValue&, const ZStoredValue&, ZSelection&,
                                             uint32_t, const ZStoredValue&, const ZStoredValue&, ZSelection&)
{
}

void ZDataBundle2D::SetSelections(uint32_t, ZSelection&, uint32_t, ZSelection&, bool) {}

void ZDataBundle2D::DeleteSelectionSets(const QUuid&, const QUuid&) {}

void ZDataBundle2D::RaiseSelectionActivationChanged(const ZSelection&) {}

uint32_t ZDataBundle2D::ExcludeSelectedData()
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::UndoLastExclusion()
{
    return ZDataBundle::UndoLastExclusion();
}

bool ZDataBundle2D::CanModifyInputData() const
{
    return false;
}

bool ZDataBundle2D::HasNoParameterInput() const
{
    return false;
}

bool ZDataBundle2D::HasExcludedData() const
{
    return AnyInputHasExcludedData();
}

bool ZDataBundle2D::HasExcludedSelection() const
{
    return false;
}

bool ZDataBundle2D::HasIncludedSelectedData() const
{
    return false;
}

uint32_t ZDataBundle2D::IncludeSelectedData()
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::IncludeAllData()
{
    return ZDataBundle::IncludeAllData();
}

uint32_t ZDataBundle2D::DeleteSelectedData()
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::DeleteExcludedData()
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::DeleteExcludedSelectedData()
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::UndoLastDeletion()
{
    return ZDataBundle::UndoLastDeletion();
}

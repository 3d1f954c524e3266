/*
 * Keeps a single value in step with a formula bound from outside. Binding takes the formula's
 * present value and number format and subscribes to its value notices; each notice then stores the
 * new value through the base. The subscription must end before another formula is bound or this
 * object dies, as the formula is not owned here.
 */
#include "data/sources/ZImmediateCalculation.h"

#include "data/api/DataSourceEventArgs.h"
#include "data/sources/ClassMakers.h"

ZImmediateCalculation::ZImmediateCalculation(const QUuid& id) : ZSingleValueBinding(id) {}

ZImmediateCalculation::~ZImmediateCalculation()
{
    // The formula may outlive this source, and a handler left on it would call into a destroyed
    // object.
    Unsubscribe();
    // Adapters that watch the source let go of it while its events still exist.
    ZData::ZDataSourceDeletedEventArgs args(this, false);
    RaiseDataSourceDeleted(args);
}

void ZImmediateCalculation::RegisterSourceClass()
{
    SourceClassMaker maker;
    maker.mLoad = [] { return new ZImmediateCalculation(QUuid()); };
    maker.mCreate = [](const SourceMakeArgs& args) { return new ZImmediateCalculation(args.mID); };
    // The result travels as a void pointer, so it is first cast to the interface: the receiver can
    // only cast back to the type that was put in.
    maker.mHandOut = [](ZDataSource* source) -> void* {
        auto* immediate = dynamic_cast<ZImmediateCalculation*>(source);
        return immediate != nullptr ? static_cast<ZData::IImmediateCalculation*>(immediate) : nullptr;
    };
    ClassMakers::RegisterSourceClass(DataMeasSourceType::ImmediateCalculation, std::move(maker));
}

// Leaves mExpression set; a caller that goes on living has to replace it.
void ZImmediateCalculation::Unsubscribe()
{
    if (mExpression != nullptr) {
        mExpression->ImmediateCalculationValueChanged.RemoveHandler(
            MakeDelegate(this, &ZImmediateCalculation::OnValueChanged));
    }
}

// Null unbinds: the last value stays, and both events below are still raised. The value is taken
// before the subscription starts.
void ZImmediateCalculation::SetExpression(ZCalculationSupport::ICalculationExpression* expression, bool, bool)
{
    // Also for the same formula, so that binding it twice leaves one subscription.
    Unsubscribe();
    mExpression = expression;
    if (mExpression != nullptr) {
        bool usable = false;
        ZStoredValue value;
        mExpression->GetConstantValue(usable, value);
        // No value leaves the current one; the base refuses it.
        ZSingleValueDataSource::SetValue(value);
        mExpression->GetRangeNumberFormat(mNumberFormatter);
        mExpression->ImmediateCalculationValueChanged.AddHandler(
            MakeDelegate(this, &ZImmediateCalculation::OnValueChanged));
    }
    if (ExpressionChanged.HasHandlers()) {
        ExpressionChanged.Raise(*this);
    }
    if (ImmediateCalculationChanged.HasHandlers()) {
        ImmediateCalculationChanged.Raise(*this);
    }
}

bool ZImmediateCalculation::RaiseSourceTypeChanging(const QUuid& sourceId, int32_t newType)
{
    return RaiseTypeChangingOf(sourceId, newType);
}

// Raises CalculationUpdated; ExpressionChanged is raised when a formula is bound.
void ZImmediateCalculation::RaiseExpressionChanged()
{
    if (CalculationUpdated.HasHandlers()) {
        CalculationUpdated.Raise(*this);
    }
}

// The qualified call goes past this class's own SetValue, which answers DataIsReadOnly to
// everybody.
void ZImmediateCalculation::OnValueChanged(ZCalculationSupport::ICalculationExpression&,
                                           ZImmediateCalculationValueChangedEventArgs& args)
{
    // The base keeps the last value for an evaluation without a number.
    ZSingleValueDataSource::SetValue(args.mNewValue);
}

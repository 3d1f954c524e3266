/*
 * Gives the media sets of a run their common handling of symbols, data tokens and the run's name.
 * FollowRunName subscribes to the parameter manager, whose notices pass through
 * OnRunParameterValueChanged to ForwardRunNameChange, which filters them and raises
 * mNameChangedEvent. StopFollowingRunName ends the subscription and has to run before the set is
 * gone, or the manager would call a destroyed object.
 */
#include "data/sets/ZMediaSetInfo.h"

#include "data/parameters/ZDataParameterManager.h"

#include "core/ids/FixedIdentifiers.h"
#include "data/api/IDataSource.h"

void ZMediaSetInfo::ChangeSymbol(ZDataSymbol& held, const ZDataSymbol& symbol)
{
    if (symbol == held) {
        return;
    }
    // The symbol is stored before the event goes out, so a listener that asks for it gets the new
    // one.
    held = symbol;
    ZData::ZDataSymbolChangedEventArgs args(held);
    mSymbolChangedEvent.Raise(*this, args);
}

void ZMediaSetInfo::ForwardRunNameChange(const ZData::ZDataParameterValueChangedEventArgs& args,
                                         int32_t group, const QUuid& id)
{
    if (args.mGroupKind != group || args.mRowKey != id ||
        args.mParameterId != FixedIds::kRunNameParameterID) {
        return;
    }
    ZData::ZDataSetNameChangedEventArgs named(args.mNewValue.toString());
    mNameChangedEvent.Raise(*this, named);
}

ZDataToken ZMediaSetInfo::OwnedToken(const ZData::IDataSource* owner, const QUuid& id)
{
    ZDataToken token = owner != nullptr ? owner->GetDataToken() : ZDataToken();
    token.SetDataSetID(id);
    return token;
}

bool ZMediaSetInfo::IsOwnedToken(const ZData::IDataSource* owner, const QUuid& id, const ZDataToken& token)
{
    return owner != nullptr && token.GetDataSourceID() == owner->GetEUID() && token.GetDataSetID() == id;
}

void ZMediaSetInfo::FollowRunName()
{
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->RunParameterValueChanged.AddHandler(
            MakeDelegate(this, &ZMediaSetInfo::OnRunParameterValueChanged));
        // Set only when a manager took the handler, so StopFollowingRunName has nothing to undo
        // otherwise, and a second stop does nothing.
        mFollowingRunName = true;
    }
}

void ZMediaSetInfo::StopFollowingRunName()
{
    if (!mFollowingRunName) {
        return;
    }
    mFollowingRunName = false;
    if (ZDataParameterManager* manager = ZDataParameterManager::GetInstance()) {
        manager->RunParameterValueChanged.RemoveHandler(
            MakeDelegate(this, &ZMediaSetInfo::OnRunParameterValueChanged));
    }
}

void ZMediaSetInfo::OnRunParameterValueChanged(ZData::IDataParameterControl&,
                                               ZData::ZDataParameterValueChangedEventArgs& args)
{
    ForwardRunNameChange(args, GetDataGroup(), GetDataSetID());
}

#include "viewmodels/experimentcontrol/ExperimentControlViewModel.h"

void ExperimentControlViewModel::SubscribeControlEvents() {}

void ExperimentControlViewModel::UnsubscribeControlEvents() {}

void ExperimentControlViewModel::OnDataSourceReplaced(ZData::IRepository& repository,
                                                      ZData::ZDataSourceReplacedEventArgs& args)
{
    ViewModelBase::OnDataSourceReplaced(repository, args);
}

void ExperimentControlViewModel::ResubscribeControlEvents() {}

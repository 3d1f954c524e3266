#include "experimentfile/WorkbookElementSections.h"

WorkbookElementSections& WorkbookElementSections::Installed()
{
    static WorkbookElementSections sections;
    return sections;
}

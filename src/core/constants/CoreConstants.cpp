#include "core/constants/CoreConstants.h"

#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"

const ZDataToken& GetEmptyDataToken()
{
    static const ZDataToken token;
    return token;
}

ZEventArgs& GetEmptyEventArgs()
{
    static ZEventArgs args;
    return args;
}

#include "core/locale/ZAvailableLanguageResource.h"

int ZAvailableLanguageResource::GetLanguageId() const
{
    const std::uint32_t primary = static_cast<std::uint16_t>(mPrimaryLanguageId);
    const std::uint32_t sub = static_cast<std::uint16_t>(mSubLanguageId);
    return static_cast<int>((sub << 10) | primary);
}

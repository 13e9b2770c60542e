// Screens of the experience standard: what names a screen.
#pragma once

#include <string_view>

namespace vexa::screens {

// Whether `id` names a screen: a lower-case letter or digit, then at most 63 lower-case
// letters, digits or hyphens. Mocks and review gates refer to screens by such IDs.
bool ValidID(std::string_view id);

}  // namespace vexa::screens

#pragma once
// The small drawn sign of each content kind on the content page.
#include <imgui.h>

#include "model/content.hpp"

namespace velunor::ui::pages_content {

inline constexpr float PICTOGRAM_SIZE = 35;

// Takes a PICTOGRAM_SIZE square at the cursor and draws the kind's sign in `colour`; `faded`
// gives the toolkit's disabled look.
void pictogram(model::ContentType kind, ImU32 colour, bool faded);

}  // namespace velunor::ui::pages_content

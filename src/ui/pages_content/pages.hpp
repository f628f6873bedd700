#pragma once
// The content choice, the running transfer and its summary.
#include "ui/mod/app.hpp"

namespace velunor::ui::pages_content {

void content(App& app);
void transfer(App& app);
void summary(App& app);

}  // namespace velunor::ui::pages_content

#include "ui/pages_extra/pages.hpp"

namespace velunor::ui::pages_extra {

// Empty until the pages are built on the frame.
void backup_setup(App&) {}
void restore_select(App&) {}

}  // namespace velunor::ui::pages_extra

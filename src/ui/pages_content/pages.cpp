#include "ui/pages_content/pages.hpp"

namespace velunor::ui::pages_content {

// Empty until the pages are built on the frame.
void content(App&) {}
void transfer(App&) {}

}  // namespace velunor::ui::pages_content

#include "ui/pages_start/pages.hpp"

namespace velunor::ui::pages_start {

// The pages between the home page and the content choice come with their own work.
void setup(App&) {}
void method(App&) {}
void clone_prepare(App&) {}

}  // namespace velunor::ui::pages_start

#pragma once
// The content and transfer pages between two chosen phones, on the pages' common fixture; worker
// threads wait in `held` until the test runs them.
#include <string>
#include <utility>
#include <vector>

#include "ui/pages_content/pages.hpp"
#include "ui/pages_extra/fixture.hpp"

namespace velunor::ui {

using Notices = std::vector<std::pair<std::string, int>>;

inline DeviceInfo phone(std::string id, devices::DeviceKind kind = devices::DeviceKind::Adb) {
  return {.id = id, .name = "Handy " + id, .kind = kind};
}

class Run : public Pages {
 protected:
  Run() {
    hold = true;
    app.source_info = phone("a");
    app.target_info = phone("b");
  }
  std::vector<std::string> texts(Kind kind) const { return ui.texts(kind); }
};

}  // namespace velunor::ui

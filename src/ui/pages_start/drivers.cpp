// The driver page: the four components the program installs by itself, with their states and
// a button to install each again, and the switch that lists the two sample folders as devices.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "ui/pages_start/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_start {

namespace {

using deps::CompId;
using deps::CompState;
using Kind = deps::CompState::Kind;
using fonts::Family;

// There is no default case, so a compiler can warn when a component is added to the enum but not
// here.
std::string_view description(CompId id) {
  switch (id) {
    case CompId::AndroidTools: return "Spricht über USB mit Android-Handys";
    case CompId::IosTools: return "Liest und sichert iPhones und iPads";
    case CompId::AppleDriver: return "Damit der Computer iPhones und iPads erkennt";
    case CompId::AndroidUsbDriver: return "Damit der Computer Android-Handys im USB-Debugging erkennt";
  }
  return {};
}

// Owns its text, because some states supply fixed words and others a text copied from the
// component's state.
struct Tag {
  std::string text;
  ImU32 colour;
};

Tag state_tag(const CompState& s) {
  switch (s.kind) {
    case Kind::Unknown: return {"wird geprüft", parts::GREY_TEXT};
    case Kind::Missing: return {"fehlt", parts::RED};
    case Kind::Standby: return {"wird geholt, sobald ein Gerät es braucht", parts::GREY_TEXT};
    case Kind::Working: return {s.text, parts::BLUE};
    case Kind::Ready: return {s.text, parts::GREEN};
    // Only the fixed word fits the tag; component_card prints the reason from `s.text` in a notice
    // below the row.
    case Kind::Failed: return {"fehlgeschlagen", parts::RED};
  }
  return {s.text, parts::GREY_TEXT};
}

// The button's label; none while the installation runs.
std::optional<std::string_view> action(const CompState& s) {
  switch (s.kind) {
    case Kind::Working: return std::nullopt;
    case Kind::Ready: return "Neu installieren";
    case Kind::Failed: return "Erneut versuchen";
    default: return "Jetzt installieren";
  }
}

// Draws one component as a row of text, tag and button, with a progress bar or an error below. The
// right end is measured first, since it decides how much width the text may take; the text is
// drawn next, since its height decides where tag and button are centred.
void component_card(App& app, CompId id, const CompState& state) {
  constexpr float BUTTON_HEIGHT = 34;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const Tag tag = state_tag(state);
  const std::optional<std::string_view> button = action(state);

  // The right end, laid out from the right: the button, then the tag left of it.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float right = top.x + ImGui::GetContentRegionAvail().x;
  // Without a button the position lies one spacing beyond the edge, which the next step takes off
  // again. With `right` at 800 and a spacing of 8, the tag ends at 800 without a button and at 672
  // beside one that is 120 wide.
  const float button_x = button ? right - parts::secondary_width(*button) : right + spacing;
  const ImVec2 tag_size = parts::pill_size(tag.text);
  const float tag_x = button_x - spacing - tag_size.x;

  ImGui::BeginGroup();
  {
    // In a very narrow window the tag could reach past the left edge; the limit then stays 1 to
    // the right of it.
    parts::Narrow narrow(std::max(top.x + 1, tag_x - spacing));
    parts::label(deps::label(id), {Family::Medium, 15, parts::INK});
    parts::muted(description(id));
  }
  ImGui::EndGroup();
  // The taller side sets the row: text 50 high beside the 34 high button gives 50, and the button
  // starts 8 below the top.
  const float row = std::max(ImGui::GetItemRectSize().y, button ? BUTTON_HEIGHT : tag_size.y);

  ImGui::SetCursorScreenPos({tag_x, top.y + std::floor((row - tag_size.y) / 2)});
  parts::pill(tag.text, tag.colour);
  if (button) {
    ImGui::SetCursorScreenPos({button_x, top.y + std::floor((row - BUTTON_HEIGHT) / 2)});
    // The watcher ignores a start while the component is Working; the click shows from the next frame.
    if (parts::secondary(*button)) app.watch.start_install(id);
  }
  // The items were placed by hand, so the cursor goes back and an empty item takes up the row's
  // full height. Without it the next item would follow whatever was drawn last.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy({0, row});

  if (state.is(Kind::Working)) {
    if (state.percent) {
      const std::string percent = fmt::format("{}%", *state.percent);
      const float text_width = parts::measure(percent, {}).x;
      // The bar takes a fraction, so 40 percent becomes 0.4, and it leaves room for the number and
      // one spacing.
      parts::progress_bar(*state.percent / 100.0f, 8, parts::BLUE, 4,
                          ImGui::GetContentRegionAvail().x - text_width - spacing);
      ImGui::SameLine();
      // Lifts the number so that its middle meets that of the 8 high bar: text 14 high would move
      // up by 3.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (8 - fonts::DEFAULT_SIZE) / 2);
      parts::label_line(percent);
    } else {
      // No percentage is known yet, so the bar gets no fraction.
      parts::progress_bar(std::nullopt, 8, parts::BLUE, 4);
    }
  }
  if (state.is(Kind::Failed)) {
    parts::gap(4);
    parts::notice_row(devices::NoticeLevel::Blocking, state.text);
  }
}

void sample_card(App& app) {
  parts::card([&] {
    // A copy for the checkbox to change. The box is drawn from the app's flag again in the next
    // frame, so it shows whether switching on really took effect.
    bool shown = app.show_test_devices;
    ImGui::PushStyleColor(ImGuiCol_Text, parts::INK);
    const bool changed = parts::checkbox("Testgeräte anzeigen", shown);
    ImGui::PopStyleColor();
    if (changed) {
      if (shown) {
        app.enable_test_devices();
      } else {
        // Whatever they named: the home page chooses anew from what is listed.
        app.show_test_devices = false;
        app.source_id.reset();
        app.target_id.reset();
      }
    }
    parts::muted("Zwei Beispielordner, die sich wie Handys verhalten. So lässt sich alles gefahrlos ausprobieren.");
    if (app.test_error) parts::notice_row(devices::NoticeLevel::Blocking, *app.test_error);
  });
}

}  // namespace

void drivers(App& app) {
  parts::heading("Treiber verwalten");
  parts::muted("Fehlendes wird automatisch geholt. Treiber fragen dabei einmal bei Windows nach, das ist normal.");
  parts::gap(12);
  for (CompId id : deps::ALL_COMPONENTS) {
    // One copy for the whole card, so tag, button and progress bar show the same moment even if
    // the installation moves on meanwhile.
    const CompState state = app.watch.deps().get(id);
    // The cards repeat the same button labels; the component's number keeps their ImGui IDs apart.
    ImGui::PushID(static_cast<int>(id));
    parts::card([&] { component_card(app, id, state); });
    ImGui::PopID();
    parts::gap(8);
  }
  parts::gap(4);
  sample_card(app);
  parts::gap(12);
  if (parts::secondary("Zurück")) app.page = Page::Home;
}

}  // namespace velunor::ui::pages_start

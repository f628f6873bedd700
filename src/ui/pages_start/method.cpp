// The method page, which offers the ways of moving what the two devices allow, and the
// clone preparation, which guards the full clone of one iPhone onto another.
//
// Sections: iOS version; method page; clone preparation.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "model/format.hpp"
#include "model/text.hpp"
#include "ui/pages_start/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_start {

namespace {

using devices::DeviceKind;
using devices::NoticeLevel;
using fonts::Family;

// This is 2 * 1024 * 1024 * 1024 bytes, one more than a signed 32-bit integer can hold.
constexpr std::uint64_t TWO_GIB = 2'147'483'648;

// Both infos are dereferenced unchecked, so callers test them first: method() in its condition,
// clone_prepare() by returning early.
std::string from_to(const App& app) {
  return fmt::format("Von {} auf {}", app.source_info->name, app.target_info->name);
}

}  // namespace

// ---- iOS version

std::uint32_t ios_major(std::string_view system) {
  while (system.starts_with("iOS ")) system.remove_prefix(4);
  // "17.4.1" is cut to "17". Without a dot, find gives npos and substr keeps the whole text.
  system = system.substr(0, system.find('.'));
  // A version that cannot be parsed counts as 0, which offered_methods takes for too old, so such
  // an iPhone is not offered Lite.
  return model::parse_number<std::uint32_t>(model::trim(system)).value_or(0);
}

// Switch is put in before any test and so is in every result. method() relies on this when it
// falls back to Switch.
std::vector<Method> offered_methods(const std::optional<DeviceInfo>& source, const std::optional<DeviceInfo>& target) {
  std::vector<Method> out{Method::Switch};
  // The lambdas below dereference both devices, so this return has to come before them.
  if (!source || !target) return out;
  const auto both = [&](DeviceKind k) { return source->kind == k && target->kind == k; };
  if (both(DeviceKind::Ios) || both(DeviceKind::Adb)) out.push_back(Method::Clone);
  const auto is_ios = [](const DeviceInfo& d) { return d.kind == DeviceKind::Ios; };
  // A device that is not an iPhone passes regardless of its system text. An iPhone on "iOS 14.8"
  // beside an Android phone fails with 14 >= 15, and Lite is left out.
  const auto recent = [&](const DeviceInfo& d) { return !is_ios(d) || ios_major(d.system) >= 15; };
  if ((is_ios(*source) || is_ios(*target)) && recent(*source) && recent(*target)) out.push_back(Method::Lite);
  return out;
}

// ---- method page

namespace {

// One selectable method: radio mark, title and description in a card that answers a click
// anywhere on it.
bool method_option(std::string_view title, std::string_view description, bool chosen) {
  const parts::FrameLook look{parts::WHITE, chosen ? parts::ACCENT : parts::LINE, chosen ? 2.0f : 1.0f, 10,
                              16, 16, 16, 16};
  {
    // The frame is closed and painted by the destructor, so the block has to end before
    // last_rect() is asked for the card. Inside the block it would give an inner item.
    parts::Framed frame(look);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({22, 22});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre{at.x + 11, at.y + 11};
    dl->AddCircle(centre, 9, chosen ? parts::NAVY : parts::LINE, 32, 2.0f);
    if (chosen) dl->AddCircleFilled(centre, 5, parts::NAVY, 24);
    parts::beside(12);
    ImGui::BeginGroup();
    parts::label(title, {Family::Medium, 16, chosen ? parts::INK : parts::GREY_TEXT});
    parts::muted(description);
    ImGui::EndGroup();
  }
  // The whole card answers a click.
  const parts::Rect card = parts::last_rect();
  parts::record({parts::Kind::Radio, std::string(title), true, chosen, 0, {}, parts::INK, card});
  // The card is no toolkit button, so the hit is tested by hand. It counts when the mouse button
  // goes down, not when it is released, and the hover test keeps clicks meant for a window on top
  // from getting through.
  const bool real = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect({card.x0, card.y0}, {card.x1, card.y1}) &&
                    ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect({card.x0, card.y0}, {card.x1, card.y1}))
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return parts::clicked(real, title);
}

}  // namespace

// Runs anew for each frame: the offer is worked out from the current devices, and the choice
// itself lives in app.method.
void method(App& app) {
  parts::heading("Methode auswählen");
  if (app.source_info && app.target_info) parts::muted(from_to(app));
  parts::gap(12);

  const std::vector<Method> offered = offered_methods(app.source_info, app.target_info);
  // The choice may stem from another pair of devices. Clone kept from two iPhones is not offered
  // for an iPhone and an Android phone, so it becomes Switch here, before the cards are drawn and
  // before the button below acts on it.
  if (std::find(offered.begin(), offered.end(), app.method) == offered.end()) app.method = Method::Switch;
  // Decides both the wording of the clone card and whether the clone preparation comes next.
  const bool two_iphones = app.source_info && app.target_info && app.source_info->kind == DeviceKind::Ios &&
                           app.target_info->kind == DeviceKind::Ios;

  for (Method m : offered) {
    std::string_view title, description;
    switch (m) {
      case Method::Switch:
        title = "Switch";
        description = "Mit Auswahl der zu übertragenden Inhalte";
        break;
      case Method::Clone:
        title = "Klonen";
        description = two_iphones ? "Erstellt eine identische Kopie der Inhalte und Einstellungen einschließlich der "
                                    "Informationen zum Nutzerkonto"
                                  : "Alle verfügbaren Inhalte werden gleichzeitig übertragen, auch die Apps. App-Daten "
                                    "und Einstellungen gibt Android nicht heraus.";
        break;
      case Method::Lite:
        title = "Lite switch";
        description = "Übertragung der Kontakte, Fotos und Videos. Belegt weniger Ressourcen. Bei Apple-Geräten ist "
                      "eine Netzwerkverbindung erforderlich.";
        break;
    }
    // The method's number keeps the toolkit IDs inside the cards apart.
    ImGui::PushID(static_cast<int>(m));
    // The card was drawn with the old choice before the click is known, so the mark moves in the
    // next frame.
    if (method_option(title, description, app.method == m)) app.method = m;
    ImGui::PopID();
    parts::gap(10);
  }

  parts::gap(4);
  // The row is as tall as its tallest button; the 34-point one sits (42 - 34) / 2 = 4 points
  // lower.
  parts::Row buttons(42);
  buttons.next(34);
  if (parts::secondary("Zurück")) app.page = Page::Setup;  // the check results stay
  buttons.next(42);
  if (parts::primary("Weiter")) {
    // Only two iPhones need the clone preparation. A clone between two Android phones goes on to
    // the content like the other methods.
    if (app.method == Method::Clone && two_iphones) {
      app.go_clone_prepare();
    } else {
      app.go_content();
    }
  }
}

// ---- clone preparation

CloneSpace clone_space(const DeviceInfo& source, const DeviceInfo& target, std::uint64_t available) {
  // The two limits differ at equality: with 100 GB needed, exactly 100 GB free on the computer is
  // too little, while a target of exactly 100 GB is enough.
  CloneSpace s;
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. A total of 128
  // GB with 28 GB free needs 100 GB; two unreported sizes (0 and 0) take the fallback.
  s.needed = source.total_bytes > source.free_bytes ? source.total_bytes - source.free_bytes : TWO_GIB;
  s.available = available;
  // 0 stands for sizes nobody reported; they never block.
  s.computer_ok = available == 0 || available > s.needed;
  // The clone replaces the target's content: its capacity counts, not what is free on it.
  s.target_ok = target.total_bytes == 0 || target.total_bytes >= s.needed;
  return s;
}

void clone_prepare(App& app) {
  parts::heading("Bereit für das Klonen");
  if (!app.source_info || !app.target_info) {
    app.page = Page::Home;
    return;
  }
  parts::muted(from_to(app));
  parts::gap(12);

  // The clone's temporary backup goes into the data folder.
  const CloneSpace space =
      clone_space(*app.source_info, *app.target_info, app.services.free_space(app.services.data_dir()));
  // Has three states: absent while the check has no result, true when the function is on, false
  // when it is off.
  const std::optional<bool> find_my = app.find_my.get();

  parts::card([&] {
    parts::label(fmt::format("Benötigter freier Speicherplatz: {}", model::fmt_size(space.needed)));
    parts::label(fmt::format("Verfügbarer freier Speicherplatz: {}", model::fmt_size(space.available)));
    parts::gap(6);
    // The space notices are independent of each other and of the one below, so several can show at
    // once.
    if (!space.computer_ok)
      parts::notice_row(NoticeLevel::Blocking, "Nicht genügend Speicherplatz auf Ihrem Computer. Machen Sie "
                                               "Speicherplatz auf dem Computer frei und versuchen Sie es erneut.");
    if (!space.target_ok) parts::notice_row(NoticeLevel::Blocking, "Nicht genügend Speicher im Zielgerät.");
    // The absent state is tested first, because the next branch dereferences the value.
    if (!find_my) {
      parts::notice_row(NoticeLevel::Info, "Voraussetzungen für das Klonen werden überprüft...");
    } else if (!*find_my) {
      parts::notice_row(NoticeLevel::Info, "„Mein iPhone suchen“ ist auf dem Zielgerät aus.");
    } else {
      parts::notice_row(NoticeLevel::Blocking, "„Mein iPhone suchen“ ist auf dem Zielgerät aktiviert. Deaktivieren "
                                               "Sie die Funktion und versuchen Sie es erneut.");
    }
    parts::gap(8);
    ImGui::PushStyleColor(ImGuiCol_Text, parts::INK);
    // The tick is kept in the App, so it outlasts the frame.
    parts::checkbox("Mir ist klar, dass beim Klonen alle Daten auf dem Zielgerät überschrieben werden",
                    app.clone_confirmed);
    ImGui::PopStyleColor();
  });

  parts::gap(12);
  parts::Row buttons(42);
  buttons.next(34);
  if (parts::secondary("Zurück")) app.page = Page::Method;
  buttons.next(42);
  // An absent optional does not equal false, so the button stays disabled until the check has
  // answered "off". Writing !find_my instead would enable it exactly while the answer is missing.
  const bool ready = app.clone_confirmed && space.computer_ok && space.target_ok && find_my == false;
  if (parts::primary("Klonen starten", ready)) app.start_clone();
}

}  // namespace velunor::ui::pages_start

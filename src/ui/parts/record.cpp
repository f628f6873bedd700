/*
 * Draws toolkit widgets for the current GUI context and, when a recorder is attached to that
 * context, notes them and lets queued test input stand in for the mouse and keyboard. Clickable
 * widgets draw first, then note the item, then ask whether it was clicked; that order matters
 * because the click lookup takes the last noted item to be the asking widget. Text fields go the
 * other way round: queued typing is applied before the note, so the note holds the new value. The
 * list of recorders is shared by all contexts and guarded by one mutex.
 */
#include "ui/parts/record.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace velunor::ui::parts {

namespace {

// Recorders by context. Few contexts exist at once, so a short list serves.
std::mutex registry_mutex;
// Callers hold registry_mutex while they use the returned list.
std::vector<std::pair<ImGuiContext*, Recorder*>>& registry() {
  static std::vector<std::pair<ImGuiContext*, Recorder*>> list;
  return list;
}

constexpr ImU32 HYPERLINK = IM_COL32(33, 147, 205, 255);

ImU32 text_colour() { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyleColorVec4(ImGuiCol_Text)); }

// Call this straight after the widget: the rectangle is that of the toolkit's last item, and the
// colour is whatever text colour is pushed at that moment.
void note(Kind kind, std::string_view label, bool enabled, bool on = false) {
  if (Recorder* r = recorder())
    r->add({kind, std::string(recorded(label)), enabled, on, 0, {}, text_colour(), last_rect()});
}

}  // namespace

// A real click wins and leaves a queued one waiting for a later frame.
bool clicked(bool real, std::string_view label, bool enabled) {
  if (!enabled) return false;
  if (real) return true;
  Recorder* r = recorder();
  return r != nullptr && r->take_click(recorded(label), enabled);
}

Recorder::Recorder() : context_(ImGui::GetCurrentContext()) {
  std::lock_guard lock(registry_mutex);
  registry().emplace_back(context_, this);
}

// Removes by recorder, not by context, so another context may be current here.
Recorder::~Recorder() {
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry(), [this](const auto& e) { return e.second == this; });
}

// Needed before each recorded frame: leftover items would count as earlier widgets in take_click
// and shift every `nth`.
void Recorder::begin_frame() { items_.clear(); }

void Recorder::click(std::string label, int nth) { clicks_.push_back({std::move(label), nth}); }

void Recorder::type(std::string label, std::string text) { typing_.emplace_back(std::move(label), std::move(text)); }

void Recorder::add(Item item) { items_.push_back(std::move(item)); }

// Example: with two buttons "Open" and a queued click on "Open" with nth 1, the first button
// counts 0 earlier ones and gets nothing; the second counts 1, matches and uses the click up.
// Plain text of the same wording is not counted.
bool Recorder::take_click(std::string_view label, bool enabled) {
  // The widget was added just before this call; count the earlier ones of the same label.
  int seen = 0;
  // Stops before the last item, which is the asking widget itself; `i + 1 <` also holds for an
  // empty list, where `size() - 1` would wrap round.
  for (std::size_t i = 0; i + 1 < items_.size(); ++i)
    if (items_[i].text == label && items_[i].kind != Kind::Text) ++seen;
  auto it = std::find_if(clicks_.begin(), clicks_.end(),
                         [&](const Click& c) { return c.label == label && c.nth == seen; });
  if (it == clicks_.end() || !enabled) return false;
  clicks_.erase(it);
  return true;
}

bool Recorder::take_typing(std::string_view label, std::string& value) {
  // With several texts queued for one label, the oldest goes first, one per call.
  auto it = std::find_if(typing_.begin(), typing_.end(), [&](const auto& t) { return t.first == label; });
  if (it == typing_.end()) return false;
  value = std::move(it->second);
  typing_.erase(it);
  return true;
}

Recorder* recorder() {
  ImGuiContext* current = ImGui::GetCurrentContext();
  // The lock covers the lookup only, so the recorder must outlive the widget call that uses the
  // returned pointer.
  std::lock_guard lock(registry_mutex);
  for (const auto& [context, r] : registry())
    if (context == current) return r;
  return nullptr;
}

void record(Item item) {
  if (Recorder* r = recorder()) r->add(std::move(item));
}

Rect last_rect() {
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  return {lo.x, lo.y, hi.x, hi.y};
}

std::string_view visible(std::string_view label) { return label.substr(0, label.find("##")); }

// "Open##3" gives "Open", while "##row2" has nothing visible and stays "##row2".
std::string_view recorded(std::string_view label) {
  const std::string_view shown = visible(label);
  return shown.empty() ? label : shown;
}

void text(std::string_view t) {
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  note(Kind::Text, t, true);
}

void text_wrapped(std::string_view t) {
  // Position 0 wraps at the right edge of the content area.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopTextWrapPos();
  note(Kind::Text, t, true);
}

void text_coloured(std::string_view t, ImU32 colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // Drawn and noted while the colour is pushed, so the recorded item carries it too.
  text(t);
  ImGui::PopStyleColor();
}

bool button(std::string_view label, bool enabled, ImVec2 size) {
  // The toolkit wants a null-terminated string, which a string_view does not promise.
  const std::string id(label);
  ImGui::BeginDisabled(!enabled);
  const bool real = ImGui::Button(id.c_str(), size);
  ImGui::EndDisabled();
  note(Kind::Button, label, enabled);
  return clicked(real && enabled, label, enabled);
}

bool small_button(std::string_view label, bool enabled) {
  const std::string id(label);
  ImGui::BeginDisabled(!enabled);
  const bool real = ImGui::SmallButton(id.c_str());
  ImGui::EndDisabled();
  note(Kind::Button, label, enabled);
  return clicked(real && enabled, label, enabled);
}

// Plain text has no toolkit id, so hover and click are tested on the text's rectangle; the click
// counts when the mouse button goes down, not on release.
bool link(std::string_view label, bool enabled, std::optional<ImU32> colour) {
  const std::string_view shown = visible(label);
  const ImU32 ink = colour.value_or(HYPERLINK);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Text, ink);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopStyleColor();
  bool real = false;
  if (enabled && ImGui::IsItemHovered()) {
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine({lo.x, hi.y}, hi, ink, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    real = ImGui::IsItemClicked();
  }
  ImGui::EndDisabled();
  // Added by hand rather than through note, since the link colour is already popped and
  // text_colour() would give the theme's.
  if (Recorder* r = recorder()) r->add({Kind::Link, std::string(shown), enabled, false, 0, {}, ink, last_rect()});
  return clicked(real, label, enabled);
}

bool checkbox(std::string_view label, bool& value, bool enabled) {
  const std::string id(label);
  ImGui::BeginDisabled(!enabled);
  bool changed = ImGui::Checkbox(id.c_str(), &value);
  ImGui::EndDisabled();
  note(Kind::Checkbox, label, enabled, value);
  // A real toggle has already flipped `value`; taking the queued click in the same frame would
  // flip it back.
  if (!changed && clicked(false, label, enabled)) {
    // The noted state is the one drawn, before the queued click.
    value = !value;
    changed = true;
  }
  return changed;
}

// Only reports the click; the caller moves the selection and passes the new `active` in the next
// frame.
bool radio(std::string_view label, bool active) {
  const std::string id(label);
  const bool real = ImGui::RadioButton(id.c_str(), active);
  note(Kind::Radio, label, true, active);
  return clicked(real, label, true);
}

bool input(std::string_view label, std::string& value, bool secret) {
  const std::string id(label);
  bool changed = ImGui::InputText(id.c_str(), &value, secret ? ImGuiInputTextFlags_Password : 0);
  // Queued text replaces whatever the toolkit left in `value`, and counts as a change even when it
  // is equal.
  if (Recorder* r = recorder(); r != nullptr && r->take_typing(recorded(label), value)) changed = true;
  if (Recorder* r = recorder())
    r->add({Kind::Input, std::string(recorded(label)), true, false, 0, value, text_colour(), last_rect()});
  return changed;
}

bool field(std::string_view name, std::string& value, float width, bool secret) {
  // The "##" prefix hides the label from the toolkit's drawing, while typing is queued under the
  // bare name.
  const std::string id = "##" + std::string(name);
  ImGui::SetNextItemWidth(width);
  bool changed = ImGui::InputText(id.c_str(), &value, secret ? ImGuiInputTextFlags_Password : 0);
  if (Recorder* r = recorder(); r != nullptr && r->take_typing(name, value)) changed = true;
  if (Recorder* r = recorder())
    r->add({Kind::Input, std::string(name), true, false, 0, value, text_colour(), last_rect()});
  return changed;
}

// Both sides of `size` must be non-zero, as the toolkit asserts this for invisible buttons.
bool area(std::string_view label, ImVec2 size) {
  const std::string id(label);
  const bool real = ImGui::InvisibleButton(id.c_str(), size);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Whatever is drawn over the region next must not hide it from the pointer.
  ImGui::SetItemAllowOverlap();
  note(Kind::Area, label, true);
  return clicked(real, label, true);
}

std::optional<std::size_t> choice(std::string_view id, std::string_view shown, const std::vector<std::string>& entries,
                                  std::optional<std::size_t> marked, float width) {
  const std::string combo_id = "##" + std::string(id);
  const std::string preview(shown);
  std::optional<std::size_t> chosen;
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(combo_id.c_str(), preview.c_str());
  // Read before the entries are drawn, as each would become the last item; the options are noted
  // with this rectangle too.
  const Rect closed = last_rect();
  if (open) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The index as id keeps entries with equal text apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(entries[i].c_str(), marked == i)) chosen = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (Recorder* r = recorder()) {
    r->add({Kind::Choice, preview, true, false, 0, {}, text_colour(), closed});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      r->add({Kind::Option, entries[i], true, marked == i, 0, {}, text_colour(), closed});
      // The closed text counts as an earlier item: with "B" shown and entries "A" and "B", a click
      // on "A" needs nth 0, but one on "B" needs nth 1. An entry already chosen by mouse leaves
      // queued clicks untouched.
      if (!chosen && r->take_click(entries[i], true)) chosen = i;
    }
  }
  return chosen;
}

void image(ImTextureID texture, ImVec2 size) {
  ImGui::Image(texture, size);
  record({Kind::Image, "", true, false, 0, {}, 0, last_rect()});
}

// The false turns off key repeat, so holding the key down reports a single press.
bool pressed(Key key) { return ImGui::IsKeyPressed(static_cast<int>(key), false); }

}  // namespace velunor::ui::parts

// The setup page: the readiness check of the chosen source and target, the switch for writing
// directly into an iPhone, the removal of an iPhone's backup password, and the way on once
// nothing blocks.
//
// Sections: device card; password card; setup page.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "devices/ios/ios_device.hpp"
#include "devices/ios_write/enabled.hpp"
#include "ui/pages_start/pages.hpp"
#include "ui/parts/kit.hpp"
#include "ui/parts/record.hpp"

namespace velunor::ui::pages_start {

namespace {

using devices::DeviceKind;
using devices::NoticeLevel;
using devices::Role;
using fonts::Family;
using parts::Look;

constexpr ImU32 TARGET_TAG = parts::rgb(201, 122, 0);

constexpr const char* DIRECT_WRITE =
    "Kontakte, Kalender und Nachrichten direkt ins iPhone schreiben (Testphase)";
constexpr const char* DIRECT_WRITE_ON =
    "Vorher am iPhone die Code-Sperre und „Wo ist?“ ausschalten. Am Ende startet das iPhone neu; gespeicherte "
    "Passwörter und WLAN-Zugänge gehen dabei verloren. Bitte nur mit einem neuen oder gesicherten iPhone.";
constexpr const char* DIRECT_WRITE_OFF =
    "Ausgeschaltet: Kontakte und Kalender kommen über einen QR-Code am iPhone, Nachrichten nicht.";

// "Modell  ·  System  ·  Art" without an empty model or system and without a model that repeats
// the name.
std::string card_details(const DeviceInfo& d) {
  std::string out;
  const auto add = [&](std::string_view part) {
    if (!out.empty()) out += "  ·  ";
    out += part;
  };
  if (!d.model.empty() && d.model != d.name) add(d.model);
  if (!d.system.empty()) add(d.system);
  add(devices::kind_label(d.kind));
  return out;
}

void device_card(App& app, const DeviceInfo& d, Role role, const CheckList& checks) {
  parts::card([&] {
    parts::device_icon(d.kind, 54);
    parts::beside(12);
    ImGui::BeginGroup();
    if (role == Role::Source) {
      parts::pill("QUELLE", parts::NAVY);
    } else {
      parts::pill("ZIEL", TARGET_TAG);
    }
    parts::label(d.name, {Family::Medium, 17, parts::INK});
    parts::muted(card_details(d));
    ImGui::EndGroup();

    parts::gap(6);
    // Paired by display name: two devices of one name each show the notices of both.
    bool any = false;
    for (const auto& [name, notice] : checks) {
      if (name != d.name) continue;
      parts::notice_row(notice.level, notice.text);
      any = true;
    }
    if (!any) parts::notice_row(NoticeLevel::Info, "Alles in Ordnung.");

    if (d.kind == DeviceKind::Wpd) {
      parts::gap(6);
      usb_debug_help(app);
    }
    if (role == Role::Target && d.kind == DeviceKind::Ios && app.flow == Flow::Transfer) {
      parts::gap(8);
      bool on = devices::ios_write::enabled();
      ImGui::PushStyleColor(ImGuiCol_Text, parts::INK);
      const bool changed = parts::checkbox(DIRECT_WRITE, on);
      ImGui::PopStyleColor();
      if (changed) {
        // Stores the setting too; a file that cannot be written still switches this run.
        devices::ios_write::set(on);
        // The iPhone's notices depend on the switch.
        app.run_checks();
      }
      parts::muted(on ? DIRECT_WRITE_ON : DIRECT_WRITE_OFF);
    }
  });
}

// Only the source iPhone's own notice asks for its backup password: other notices may name a
// password too (a protected backup folder's, for one) but have nothing to enter here.
bool asks_backup_password(const App& app, const CheckList& checks) {
  if (!app.source_info || app.source_info->kind != DeviceKind::Ios) return false;
  return std::any_of(checks.begin(), checks.end(), [&](const auto& pair) {
    return pair.first == app.source_info->name && pair.second.level == NoticeLevel::Blocking &&
           pair.second.text == devices::ios::PASSWORD_NOTICE;
  });
}

void password_card(App& app) {
  parts::card([&] {
    parts::label("Geben Sie Ihr Passwort zur Verschlüsselung des iPhone Backups ein:");
    parts::field("ios_passwort", app.ios_password, 280, true);
    app.password_removal.with([](const std::optional<std::string>& text) {
      if (text) parts::muted(*text);
    });
    if (parts::secondary("Passwort entfernen")) app.start_password_removal();
  });
}

}  // namespace

// ---- setup page

void setup(App& app) {
  parts::heading("Geräte einrichten");
  parts::muted("Vor dem Start wird geprüft, ob beide Geräte bereit sind.");
  parts::gap(12);

  const std::optional<CheckList> checks = app.checks.get();
  bool blocking = false;
  if (!checks) {
    parts::card([&] {
      const std::string status = app.ctx.status();
      parts::Row row(20);
      row.next(20);
      parts::spinner(20, parts::NAVY);
      row.next(parts::measure(status, {}).y);
      parts::label_line(status);
    });
    parts::gap(10);
  } else {
    blocking = std::any_of(checks->begin(), checks->end(),
                           [](const auto& pair) { return pair.second.level == NoticeLevel::Blocking; });
    if (app.source_info) {
      ImGui::PushID("quelle");
      device_card(app, *app.source_info, Role::Source, *checks);
      ImGui::PopID();
      parts::gap(10);
    }
    if (app.target_info) {
      ImGui::PushID("ziel");
      device_card(app, *app.target_info, Role::Target, *checks);
      ImGui::PopID();
      parts::gap(10);
    }
    if (asks_backup_password(app, *checks)) {
      password_card(app);
      parts::gap(10);
    }
  }

  parts::gap(6);
  parts::Row buttons(42);
  buttons.next(34);
  if (parts::secondary("Zurück")) app.page = Page::Home;
  buttons.next(34);
  if (parts::secondary("Erneut prüfen")) app.run_checks();
  buttons.next(42);
  if (parts::primary("Weiter", checks && !blocking)) {
    if (app.flow == Flow::Transfer) {
      app.page = Page::Method;
    } else {
      // Backups and restores choose no method.
      app.go_content();
    }
  }
}

}  // namespace velunor::ui::pages_start

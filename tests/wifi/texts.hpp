#pragma once
// What the server hands over in these tests: the program's own exports of two contacts and one
// calendar entry, with umlauts so that bytes and characters differ.
#include <string>

#include "model/export.hpp"

namespace velunor::test {

inline std::string sample_vcard() {
  model::Contact a;
  a.name = "Jürgen Müller";
  a.given = "Jürgen";
  a.family = "Müller";
  a.phones = {"+49 30 1234567"};
  a.emails = {"juergen@example.org"};
  model::Contact b;
  b.name = "Zoë Weiß";
  b.phones = {"0171 7654321"};
  return model::contacts_to_vcard({a, b});
}

inline std::string sample_ics() {
  model::Event e;
  e.title = "Gärtnertreffen";
  e.location = "Köln";
  e.start_ms = 1767261600000;  // 2026-01-01 10:00 UTC
  e.end_ms = 1767265200000;
  return model::events_to_ics({e});
}

}  // namespace velunor::test

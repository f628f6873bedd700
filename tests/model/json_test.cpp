/*
 * Pins the JSON form of record lists from both sides: records_to_json must produce exact bytes,
 * and the two readers must return equal records or an exact error text with line and column. The
 * writer tests come first, then round trips that feed written text back into the readers, then
 * hand-written input that the readers must take or refuse. A reader's result tests false on
 * failure and then carries the error, so success is asserted before the result is dereferenced.
 * The tests share just constants and small string helpers, so their order does not matter.
 */
#include "model/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velunor::model {
namespace {

constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();

// Folds success into a marker string, so a table row can also demand that its input is read
// without error, as the Events array with 8 elements does.
std::string read_error(std::string_view text) {
  const auto r = records_from_json_text(text);
  return r ? "(read fine)" : r.error().text;
}

// One compact contact object; `extra` goes in front of its members.
std::string contacts(std::string_view records) { return "{\"Contacts\":[" + std::string(records) + "]}"; }
// Lists seven of a contact's nine members; phone_types and email_types are left out and read back
// as empty lists.
constexpr std::string_view ADA =
    R"({"name":"Ada","given":"","family":"","phones":[],"emails":[],"org":"","note":""})";

// The whole text is compared, so indentation, member order, the space after a colon and the
// absence of a final newline all count.
TEST(RecordJson, writer_matches_the_record_file_byte_for_byte) {
  Contact ada{.name = "Ada", .given = "Ada", .family = "Lo", .phones = {"123", "456"}, .phone_types = {2, 1}};
  EXPECT_EQ(records_to_json(Records(std::vector{ada})),
            "{\n"
            "  \"Contacts\": [\n"
            "    {\n"
            "      \"name\": \"Ada\",\n"
            "      \"given\": \"Ada\",\n"
            "      \"family\": \"Lo\",\n"
            "      \"phones\": [\n"
            "        \"123\",\n"
            "        \"456\"\n"
            "      ],\n"
            "      \"emails\": [],\n"
            "      \"org\": \"\",\n"
            "      \"note\": \"\",\n"
            "      \"phone_types\": [\n"
            "        2,\n"
            "        1\n"
            "      ],\n"
            "      \"email_types\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty vector must still name its element type, since that type selects the outer key.
  EXPECT_EQ(records_to_json(Records(std::vector<Contact>{})), "{\n  \"Contacts\": []\n}");
  EXPECT_EQ(records_to_json(Records::empty(ContentType::Calls)), "{\n  \"Calls\": []\n}");
}

TEST(RecordJson, writer_writes_the_other_records_in_field_order) {
  // The text members all hold different values, so two swapped members would show.
  const Event e{.title = "T", .start_ms = -1, .end_ms = 0, .all_day = true, .location = "L",
                .description = "D", .timezone = "Europe/Berlin", .rrule = "FREQ=DAILY"};
  EXPECT_EQ(records_to_json(Records(std::vector{e})),
            "{\n  \"Events\": [\n    {\n"
            "      \"title\": \"T\",\n      \"start_ms\": -1,\n      \"end_ms\": 0,\n"
            "      \"all_day\": true,\n      \"location\": \"L\",\n      \"description\": \"D\",\n"
            "      \"timezone\": \"Europe/Berlin\",\n      \"rrule\": \"FREQ=DAILY\"\n"
            "    }\n  ]\n}");
  const Message m{.address = "+49", .body = "hi", .date_ms = 5, .sent = false, .read = true};
  // Both flags are the reverse of those in the first message, so mixing up sent and read fails.
  // Empty texts and false flags are written out, not omitted.
  const Message m2{.address = "", .body = "", .date_ms = I64_MIN, .sent = true, .read = false};
  EXPECT_EQ(records_to_json(Records(std::vector{m, m2})),
            "{\n  \"Messages\": [\n    {\n"
            "      \"address\": \"+49\",\n      \"body\": \"hi\",\n      \"date_ms\": 5,\n"
            "      \"sent\": false,\n      \"read\": true\n    },\n    {\n"
            "      \"address\": \"\",\n      \"body\": \"\",\n      \"date_ms\": -9223372036854775808,\n"
            "      \"sent\": true,\n      \"read\": false\n    }\n  ]\n}");
  // The highest 64-bit value catches output that goes through a double, which would round it to
  // 9223372036854775808.
  const CallEntry c{.number = "1", .date_ms = I64_MAX, .duration_s = 0, .kind = 5};
  EXPECT_EQ(records_to_json(Records(std::vector{c})),
            "{\n  \"Calls\": [\n    {\n"
            "      \"number\": \"1\",\n      \"date_ms\": 9223372036854775807,\n"
            "      \"duration_s\": 0,\n      \"kind\": 5\n    }\n  ]\n}");
}

TEST(RecordJson, writer_escapes_texts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\nb\tc\x01", R"("a\nb\tc\u0001")"},
      {"\xC3\xA4/\x7F", "\"\xC3\xA4/\x7F\""},  // ä, slash and DEL unchanged
      {"\"\\", R"("\"\\")"},
      {"\b\f\r\x1F", R"("\b\f\r\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // invalid UTF-8: each maximal invalid subpart becomes one U+FFFD
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},                           // cut-off sequence
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // UTF-16 surrogate as UTF-8
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},               // overlong
  };
  for (const auto& c : cases) {
    const std::string json = records_to_json(Records(std::vector{Message{.body = c.in}}));
    // The key in front and the comma with newline behind anchor the match, so extra bytes around
    // the expected text cannot pass. This relies on body not being the last member.
    EXPECT_NE(json.find("\"body\": " + c.out + ",\n"), std::string::npos) << c.out << "\n" << json;
  }
}

TEST(RecordJson, round_trip_keeps_every_value_including_the_64_bit_bounds) {
  std::string all_bytes;
  // Stops before 0x80, because a higher byte on its own is not valid UTF-8 and would come back as
  // U+FFFD. NUL is added separately below.
  for (int b = 1; b < 0x80; ++b) all_bytes.push_back(static_cast<char>(b));
  // The length argument keeps the NUL, at which a plain literal would end. After it come
  // characters of two, three and four bytes, the last being U+10FFFF, the highest code point.
  all_bytes += std::string("\0", 1) + "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  // The empty second contact checks the defaults. The event that ends before it starts must come
  // back unchanged, so the reader may not compare the two times. In the last value no record is
  // present, and the outer key is all that tells the type.
  const std::vector<Records> values = {
      Records(std::vector<Contact>{
          {.name = all_bytes, .given = "G", .family = "F", .phones = {"1", "", all_bytes},
           .emails = {"a@b"}, .org = "O", .note = "N\r\n", .phone_types = {I64_MIN, 0, I64_MAX},
           .email_types = {-1}},
          {}}),
      Records(std::vector<Event>{{.title = all_bytes, .start_ms = I64_MIN, .end_ms = I64_MAX, .all_day = true},
                                 {.start_ms = 0, .end_ms = -1, .rrule = "FREQ=WEEKLY;BYDAY=MO"}}),
      Records(std::vector<Message>{{.address = "x", .body = all_bytes, .date_ms = I64_MAX, .sent = true, .read = true},
                                   {.date_ms = I64_MIN}}),
      Records(std::vector<CallEntry>{{.number = "n", .date_ms = I64_MIN, .duration_s = I64_MAX, .kind = I32_MIN},
                                     {.date_ms = I64_MAX, .duration_s = I64_MIN, .kind = I32_MAX},
                                     {.kind = 5}}),
      Records::empty(ContentType::Calendar),
  };
  for (const auto& v : values) {
    const std::string json = records_to_json(v);
    const auto text = records_from_json_text(json);
    ASSERT_TRUE(text) << text.error().text << "\n" << json;
    EXPECT_EQ(*text, v);
    // The byte reader must agree with the text reader on the same input. The span only borrows
    // from json, which lives until the end of the loop body.
    const auto bytes = records_from_json_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(*bytes, v);
  }
}

TEST(RecordJson, long_lists_of_uneven_records_read_back_in_order) {
  std::vector<Contact> list;
  for (int i = 0; i < 3000; ++i) {
    // The running number makes each name distinct, so a swapped or lost record is noticed; i = 701
    // gives one x followed by 701.
    Contact c{.name = std::string(static_cast<std::size_t>(i % 700), 'x') + std::to_string(i)};
    // These phones have no types, so the two lists may differ in length; i = 7 gives three phones
    // and i = 8 none.
    for (int k = 0; k < i % 4; ++k) c.phones.push_back(std::to_string(k));
    list.push_back(std::move(c));
  }
  const Records records(std::move(list));
  const auto back = records_from_json_text(records_to_json(records));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, records);
}

TEST(RecordJson, written_invalid_utf8_reads_back_as_replacement_characters) {
  // Here a round trip changes the data: the writer replaces the byte FF, and the reader sees just
  // a valid three-byte U+FFFD.
  const auto back = records_from_json_bytes(records_to_json(Records(std::vector{CallEntry{.number = "1\xFF"}})));
  ASSERT_TRUE(back) << back.error().text;
  // Index 3 must be the list of calls, so a new order of the alternatives in data breaks this
  // line. at() throws on an empty list instead of reading past its end.
  EXPECT_EQ(std::get<3>(back->data).at(0).number, "1\xEF\xBF\xBD");
}

TEST(RecordJson, reader_accepts_what_strict_json_allows) {
  struct Case {
    std::string in;
    Records out;
  };
  const Contact ada{.name = "Ada"};
  const Case cases[] = {
      {" \t\r\n{ \"Contacts\" : [ ] } \n", Records(std::vector<Contact>{})},
      {contacts(ADA), Records(std::vector{ada})},
      // members in any order, unknown ones skipped whatever they hold
      {contacts(R"({"note":"","Name":"x","org":"","emails":[],"phones":[],"family":"","given":"","name":"Ada",)"
                R"("extra":{"a":[1,2.5e400,-0.0,true,false,null,"\uDC00",{}],"b":[[[]]]}})"),
       Records(std::vector{ada})},
      // a contact as an array: the two kind lists may be missing
      {contacts(R"(["Ada","","",[],[],"",""])"), Records(std::vector{ada})},
      {contacts(R"(["Ada","","",["1"],[],"","",[7]])"),
       Records(std::vector{Contact{.name = "Ada", .phones = {"1"}, .phone_types = {7}}})},
      {R"({"Calls":[["1",-0,3,-2147483648]]})",
       Records(std::vector{CallEntry{.number = "1", .date_ms = 0, .duration_s = 3, .kind = I32_MIN}})},
      {R"({"Messages":[{"address":"a\u00e4\ud83d\ude00\/\b","body":"","date_ms":1,"sent":true,"read":false}]})",
       Records(std::vector{Message{.address = "a\xC3\xA4\xF0\x9F\x98\x80/\b", .date_ms = 1, .sent = true}})},
      {R"({"Events":[{"title":"","start_ms":-9223372036854775808,"end_ms":9223372036854775807,)"
       R"("all_day":false,"location":"","description":"","timezone":"","rrule":"","start":null}]})",
       Records(std::vector{Event{.start_ms = I64_MIN, .end_ms = I64_MAX}})},
  };
  for (const auto& c : cases) {
    const auto r = records_from_json_text(c.in);
    ASSERT_TRUE(r) << c.in << "\n" << r.error().text;
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

// Columns count the bytes taken in from the current line, and a newline resets the count to 0.
// contacts() puts 13 bytes in front of the record, so for {"name":["a"]} the 8 bytes up to the
// colon give column 21, with the bracket only looked at. In other errors the offending byte is
// counted too: the comma after ADA is reported at the closing bracket, 13 + 80 + 2 = 95.
TEST(RecordJson, reader_rejects_with_exact_messages) {
  struct Case {
    std::string in, error;
  };
  // Shared by the rows with an unknown outer name; contacts in lower case fails just as Kontakte
  // does.
  const std::string expected_variants = "expected one of `Contacts`, `Events`, `Messages`, `Calls`";
  // A number gets its kind before the field's type is applied: 9223372036854775808 still fits 64
  // unsigned bits and is refused as an integer, while 18446744073709551616 does not and is refused
  // as a floating point. 3000000000 is an integer too, but exceeds i32. A fraction or exponent
  // makes a floating point, so 1e3 is refused although it equals 1000. A missing field is reported
  // when the object closes, the first one in field order; a duplicate is reported at its second
  // key, before the value is read.
  const Case cases[] = {
      // the outer value
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{\"Contacts\":[]}", "expected value at line 1 column 1"},
      {"\"Contacts\"", "invalid type: unit variant, expected newtype variant"},
      {"\"Kontakte\"", "unknown variant `Kontakte`, " + expected_variants + " at line 1 column 10"},
      {R"({"Kontakte":[]})", "unknown variant `Kontakte`, " + expected_variants + " at line 1 column 11"},
      {R"({"contacts":[]})", "unknown variant `contacts`, " + expected_variants + " at line 1 column 11"},
      {R"({"Contacts":[],"Events":[]})", "expected value at line 1 column 14"},
      {"{}", "expected value at line 1 column 2"},
      {"[]", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"{5:[]}", "key must be a string at line 1 column 2"},
      {R"({"Contacts":[]}{"Contacts":[]})", "trailing characters at line 1 column 16"},
      {R"({"Contacts":[]})" "\n\nx", "trailing characters at line 3 column 1"},
      {R"({"Contacts":[])", "EOF while parsing an object at line 1 column 14"},
      {R"({"Contacts":[)", "EOF while parsing a list at line 1 column 13"},
      {R"({"Contacts":)", "EOF while parsing a value at line 1 column 12"},
      {R"({"Contacts")", "EOF while parsing an object at line 1 column 11"},
      {R"({"Contacts" [])", "expected `:` at line 1 column 13"},
      {R"({"Contacts":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"Contacts":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"Contacts":[1]})", "invalid type: integer `1`, expected struct Contact at line 1 column 14"},
      {R"({"Events":["x"]})", "invalid type: string \"x\", expected struct Event at line 1 column 14"},
      {R"({"Messages":[5]})", "invalid type: integer `5`, expected struct Message at line 1 column 14"},
      {R"({"Calls":[false]})", "invalid type: boolean `false`, expected struct CallEntry at line 1 column 15"},
      {R"({"Contacts":[]],)", "expected value at line 1 column 14"},
      // fields
      {contacts(R"({"name":"a","given":"","family":"","phones":[],"emails":[],"note":""})"),
       "missing field `org` at line 1 column 82"},
      {contacts(R"({"Name":"a","given":"","family":"","phones":[],"emails":[],"org":"","note":""})"),
       "missing field `name` at line 1 column 91"},
      {contacts(R"({"name":"a","given":"","name":"b"})"), "duplicate field `name` at line 1 column 42"},
      {contacts(R"({"name":"a","given":"","family":"","phones":null})"),
       "invalid type: null, expected a sequence at line 1 column 61"},
      {contacts(R"({"name":"a","phone_types":null})"), "invalid type: null, expected a sequence at line 1 column 43"},
      {contacts(R"({"name":"a","phone_types":[1.0]})"),
       "invalid type: floating point `1.0`, expected i64 at line 1 column 43"},
      {contacts(R"({"name":["a"]})"), "invalid type: sequence, expected a string at line 1 column 21"},
      {contacts(R"({"name":-7})"), "invalid type: integer `-7`, expected a string at line 1 column 23"},
      {contacts(R"({"name":true})"), "invalid type: boolean `true`, expected a string at line 1 column 25"},
      {R"({"Messages":[{"address":"","body":"","date_ms":0,"sent":1,"read":true}]})",
       "invalid type: integer `1`, expected a boolean at line 1 column 57"},
      {R"({"Messages":[{"sent":"yes"}]})", "invalid type: string \"yes\", expected a boolean at line 1 column 26"},
      {R"({"Messages":[{"date_ms":1.5}]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 27"},
      {R"({"Messages":[{"date_ms":1e3}]})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 27"},
      {R"({"Messages":[{"date_ms":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 43"},
      {R"({"Messages":[{"date_ms":-9223372036854775809}]})",
       "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 44"},
      {R"({"Messages":[{"date_ms":18446744073709551616}]})",
       "invalid type: floating point `18446744073709551616.0`, expected i64 at line 1 column 44"},
      {R"({"Calls":[{"kind":3000000000}]})", "invalid value: integer `3000000000`, expected i32 at line 1 column 28"},
      {R"({"Calls":[{"kind":-2147483649}]})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 29"},
      {R"({"Calls":[{"kind":null}]})", "invalid type: null, expected i32 at line 1 column 22"},
      {R"({"Calls":[{"kind":1e400}]})", "number out of range at line 1 column 23"},
      {R"({"Calls":[{"x":1e400,"kind":1}]})", "missing field `number` at line 1 column 30"},
      // records as arrays
      {contacts(R"(["a","b","c"])"), "invalid length 3, expected struct Contact with 9 elements at line 1 column 26"},
      {R"({"Calls":[["1",2]]})", "invalid length 2, expected struct CallEntry with 4 elements at line 1 column 17"},
      {R"({"Messages":[[]]})", "invalid length 0, expected struct Message with 5 elements at line 1 column 15"},
      {R"({"Events":[["",0,0,true,"","","",""]]})", "(read fine)"},
      {R"({"Events":[["",0,0,true,"","",""]]})",
       "invalid length 7, expected struct Event with 8 elements at line 1 column 33"},
      {contacts(R"(["a","","",[],[],"","",[],[],5])"), "trailing characters at line 1 column 43"},
      {contacts(R"(["a","","",[],[],"","",[],[],])"), "trailing comma at line 1 column 43"},
      {R"({"Calls":[["1",2,3,4 5]]})", "trailing characters at line 1 column 22"},
      // syntax
      {contacts(R"({"name":"a\qb"})"), "invalid escape at line 1 column 25"},
      {contacts(R"({"name":"\u12G4"})"), "invalid escape at line 1 column 28"},
      {contacts(R"({"name":"\uDC00"})"), "lone leading surrogate in hex escape at line 1 column 28"},
      {contacts(R"({"name":"\uD800\u0041"})"), "lone leading surrogate in hex escape at line 1 column 34"},
      {contacts(R"({"name":"\uD800x"})"), "unexpected end of hex escape at line 1 column 29"},
      {contacts(R"({"name":"\uD800\n"})"), "unexpected end of hex escape at line 1 column 30"},
      {R"({"Contacts":[{"name":"\uD800)", "EOF while parsing a string at line 1 column 28"},
      {R"({"Contacts":[{"name":"\u00)", "EOF while parsing a string at line 1 column 26"},
      {contacts(R"({"name":"\u00)"), "invalid escape at line 1 column 28"},
      {R"({"Contacts":[{"name":"ab)", "EOF while parsing a string at line 1 column 24"},
      {R"({"Contacts":[{"name":"ab\)", "EOF while parsing a string at line 1 column 25"},
      {contacts("{\"name\":\"a\tb\"}"), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 24"},
      {contacts("{\"name\":\"a\nb\"}"), "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {contacts(R"({"name":"a","phones":["1",]})"), "trailing comma at line 1 column 40"},
      {contacts(R"({"name":"a",})"), "trailing comma at line 1 column 26"},
      {contacts(std::string(ADA) + ",]"), "trailing comma at line 1 column 95"},
      {R"({"Contacts":[{"name":"a"},]})", "missing field `given` at line 1 column 25"},
      {contacts(R"({"name":"a","x":[1,]})"), "trailing comma at line 1 column 33"},
      {contacts(R"({"name":"a","x":{"a":1,}})"), "trailing comma at line 1 column 37"},
      {contacts(R"({"name":"a","x":{"a" 1}})"), "expected `:` at line 1 column 35"},
      {contacts(R"({"name":"a","x":{1:1}})"), "key must be a string at line 1 column 31"},
      {contacts(R"({"name":"a","x":[1 2]})"), "expected `,` or `]` at line 1 column 33"},
      {contacts(R"({"name":"a","x":{"a":1 "b":2}})"), "expected `,` or `}` at line 1 column 37"},
      {contacts(R"({"name":"a","x":[})"), "expected value at line 1 column 31"},
      {contacts(R"({"name":"a","x":tru})"), "expected ident at line 1 column 33"},
      {R"({"Contacts":[{"name":"a","x":[[[)", "EOF while parsing a list at line 1 column 32"},
      {R"({"Contacts":[{"name":"a","x":{)", "EOF while parsing an object at line 1 column 30"},
      {contacts(R"({"name":"a","x":{)"), "key must be a string at line 1 column 31"},
      {contacts(R"({"name" "a"})"), "expected `:` at line 1 column 22"},
      {contacts(R"({5:1})"), "key must be a string at line 1 column 15"},
      {contacts(R"({"phones":["a" "b"]})"), "expected `,` or `]` at line 1 column 29"},
      {contacts(R"({"name":"a" "given":""})"), "expected `,` or `}` at line 1 column 26"},
      {contacts(R"({"name":})"), "expected value at line 1 column 22"},
      {contacts(R"({"name":nul})"), "expected ident at line 1 column 25"},
      {R"({"Messages":[{"sent":fals})", "expected ident at line 1 column 26"},
      {R"({"Messages":[{"sent":tru)", "EOF while parsing a value at line 1 column 24"},
      {R"({"Calls":[{"kind":01}]})", "invalid number at line 1 column 20"},
      {R"({"Calls":[{"kind":-}]})", "invalid number at line 1 column 20"},
      {R"({"Calls":[{"kind":1.}]})", "invalid number at line 1 column 21"},
      {R"({"Calls":[{"kind":1e+}]})", "invalid number at line 1 column 22"},
      {R"({"Calls":[{"kind":+1}]})", "expected value at line 1 column 19"},
      {R"({"Calls":[{"kind":1)", "EOF while parsing an object at line 1 column 19"},
      {R"({"Calls":[{"kind":1,)", "EOF while parsing a value at line 1 column 20"},
      {R"({"Calls":[{)", "EOF while parsing an object at line 1 column 11"},
      {R"({"Calls":[{"kind")", "EOF while parsing an object at line 1 column 17"},
      {R"({"Calls":[{"kind":)", "EOF while parsing a value at line 1 column 18"},
      {R"({"Calls":[[)", "EOF while parsing a list at line 1 column 11"},
      {R"({"Calls":[["1",)", "EOF while parsing a value at line 1 column 15"},
      {R"({"Calls":[["1")", "EOF while parsing a list at line 1 column 14"},
      {"{\n  \"Calls\": [\n    {\n      \"number\": 5\n", "invalid type: integer `5`, expected a string at line 4 column 17"},
  };
  // The first failure in input order wins: {"name":"a"},] reports the missing given, not the
  // trailing comma after it.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.in), c.error) << c.in;
}

TEST(RecordJson, bytes_reader_requires_utf8_in_every_string) {
  struct Case {
    std::string in, error;
  };
  // The check runs once the string has closed: in the first row the bad byte is at column 23 and
  // the error at column 24. Strings in skipped members are checked as well, and so is the outer
  // key, where this comes before the test for a known name.
  const Case cases[] = {
      {contacts("{\"name\":\"\xFF\"}"), "invalid unicode code point at line 1 column 24"},
      {contacts("{\"name\":\"a\",\"x\":[\"\xC3\"]}"), "invalid unicode code point at line 1 column 33"},
      {"{\"Kontakte\xE2\x82\":[]}", "invalid unicode code point at line 1 column 13"},
      // the string ends first with its own error
      {contacts("{\"name\":\"\xFF\\x\"}"), "invalid escape at line 1 column 25"},
  };
  for (const auto& c : cases) {
    const auto r = records_from_json_bytes(c.in);
    // error() is read next, so an input that parses has to stop the test here.
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text, c.error) << c.in;
    // A std::string promises no UTF-8, so the text reader checks it the same way.
    EXPECT_EQ(read_error(c.in), c.error) << c.in;
  }
}

TEST(RecordJson, reader_skips_unknown_members_of_any_depth_without_recursion) {
  // One call per level would need a million nested stack frames, more than a usual stack holds, so
  // a recursive skip would crash here.
  constexpr std::size_t DEPTH = 1'000'000;
  const std::string nested = std::string(DEPTH, '[') + std::string(DEPTH, ']');
  // substr(1) drops the opening brace of ADA, so its members continue the object begun by extra.
  // Reading them correctly shows that the skip ends exactly after the last bracket.
  const std::string ok = contacts("{\"extra\":" + nested + "," + std::string(ADA.substr(1)));
  const auto r = records_from_json_text(ok);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, Records(std::vector{Contact{.name = "Ada"}}));

  // The levels alternate between object and list and none is closed. The innermost one is a list,
  // and the EOF message must name that kind.
  std::string objects;
  for (std::size_t k = 0; k < DEPTH; ++k) objects += "{\"a\":[";
  // 18 is the length of the text in front of objects, and each round adds 6 bytes, so the column
  // is 6000018, the last byte of the input.
  EXPECT_EQ(read_error("{\"Contacts\":[{\"x\":" + objects),
            "EOF while parsing a list at line 1 column " + std::to_string(18 + objects.size()));
}

}  // namespace
}  // namespace velunor::model

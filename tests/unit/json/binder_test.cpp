/*
 * Checks json::Bind against a record with four fields. Each case feeds a body, compares the
 * failure text it returns (nullopt on success), then compares every bound member, so the tests pin
 * down both the messages and what was stored before a failure. The cases fix the order of
 * outcomes: a syntax error beats any type error, the first type error beats validation, and
 * validation reports one line per missing required field. Keys match with letter case ignored, a
 * later duplicate replaces an earlier one, and null keeps whatever was already stored.
 */
#include "json/binder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tellovarix::json {
namespace {

// Validation text for a required field that is absent, null or empty. The quoted name is the first
// text of its Field entry, while type errors name the second.
constexpr const char* kExtensionMissing =
    "Key: 'Extension' Error:Field validation for 'Extension' failed on the 'required' tag";
constexpr const char* kNameMissing =
    "Key: 'Name' Error:Field validation for 'Name' failed on the 'required' tag";

// A record shaped like the API's extension requests: two required texts, an
// optional text and an optional boolean.
struct Record {
  std::string extension, name, secret;
  bool is_active = false;
  // Bind sets this only when the is_active key comes with a non-null value, so an explicit false
  // can be told apart from no value at all.
  bool is_active_given = false;

  // Builds the Field table afresh on each call. It holds pointers into this record, so the record
  // must outlive the call. Table order sets the order of validation lines, with Extension first.
  std::optional<std::string> Bind(std::string_view body) {
    const Field fields[] = {
        {"Extension", "extension", Field::Kind::kString, true, &extension},
        {"Name", "name", Field::Kind::kString, true, &name},
        {"Secret", "secret", Field::Kind::kString, false, &secret},
        {"IsActive", "is_active", Field::Kind::kBool, false, &is_active, &is_active_given},
    };
    return json::Bind(body, fields);
  }
};

struct BindCase {
  const char* what;
  std::string body;
  // nullopt means Bind must report success; otherwise this is the exact text it must return.
  std::optional<std::string> failure;
  // Field values after binding.
  std::string extension{}, name{}, secret{};
  bool is_active = false;
};

class BinderTest : public testing::TestWithParam<BindCase> {};

TEST_P(BinderTest, BindsOrReportsTheKnownText) {
  const BindCase& c = GetParam();
  // A fresh Record per case makes empty texts and false the baseline, so any member Bind leaves
  // untouched shows its default.
  Record r;
  EXPECT_EQ(r.Bind(c.body), c.failure) << c.what;
  EXPECT_EQ(r.extension, c.extension) << c.what;
  EXPECT_EQ(r.name, c.name) << c.what;
  EXPECT_EQ(r.secret, c.secret) << c.what;
  EXPECT_EQ(r.is_active, c.is_active) << c.what;
}

// Both missing-field lines joined by one newline, in Field table order, as returned when neither
// required text is set.
const std::string kBoth = std::string(kExtensionMissing) + "\n" + kNameMissing;

// Cases that fail still list member values. For {"extension":100,"name":"n"}, Bind fails on the
// number, yet name already holds n. When name is an array, decoding still goes on and stores
// extension 1.
INSTANTIATE_TEST_SUITE_P(
    Binder, BinderTest,
    testing::Values(
        BindCase{"all fields", R"({"extension":"100","name":"Ann","secret":"s","is_active":true})",
                 std::nullopt, "100", "Ann", "s", true},
        BindCase{"letter case ignored", R"({"EXTENSION":"100","Name":"Ann","IS_Active":true})",
                 std::nullopt, "100", "Ann", "", true},
        BindCase{"exact key wins over an earlier folded one",
                 R"({"extension":"exact","EXTENSION":"folded","name":"n"})", std::nullopt, "folded",
                 "n", "", false},
        BindCase{"last duplicate wins", R"({"name":"a","name":"b","extension":"1"})", std::nullopt,
                 "1", "b", "", false},
        BindCase{"Kelvin sign and long s fold to ASCII",
                 "{\"\xe2\x84\xaa\":1,\"extenſion\":\"9\",\"name\":\"n\"}", std::nullopt, "9", "n",
                 "", false},
        BindCase{"unknown keys ignored, whatever their kind",
                 R"({"extension":"1","name":"n","email":5,"x":{"y":[1,2]}})", std::nullopt, "1",
                 "n", "", false},
        BindCase{"null leaves the earlier value",
                 R"({"extension":"1","extension":null,"name":"n"})", std::nullopt, "1", "n", "",
                 false},
        BindCase{"trailing garbage after the first value is not read",
                 R"({"extension":"1","name":"n"} }}} not json)", std::nullopt, "1", "n", "", false},
        BindCase{"null body leaves everything empty", "null", kBoth},
        BindCase{"empty object: one line per required field", "{}", kBoth},
        BindCase{"empty text counts as missing", R"({"extension":"","name":"n"})",
                 std::string(kExtensionMissing), "", "n"},
        BindCase{"null required field is missing", R"({"extension":"1","name":null})",
                 std::string(kNameMissing), "1"},
        BindCase{"empty body", "", std::string("EOF")},
        BindCase{"blank body", " \r\n", std::string("EOF")},
        BindCase{"body ends inside the value", "{", std::string("unexpected EOF")},
        BindCase{"syntax error", R"({"extension" "1"})",
                 std::string("invalid character '\"' after object key")},
        BindCase{"syntax error wins over an earlier type error", R"({"name":5,"extension":x})",
                 std::string("invalid character 'x' looking for beginning of value")},
        BindCase{"number for a text", R"({"extension":100,"name":"n"})",
                 std::string("json: cannot unmarshal number into field extension of type string"),
                 "", "n"},
        BindCase{"text for the boolean", R"({"extension":"1","name":"n","is_active":"yes"})",
                 std::string("json: cannot unmarshal string into field is_active of type bool"),
                 "1", "n"},
        BindCase{"first type error is reported, decoding goes on",
                 R"({"name":[],"secret":{},"extension":"1"})",
                 std::string("json: cannot unmarshal array into field name of type string"), "1",
                 "", ""},
        BindCase{"type error comes before validation", R"({"is_active":1})",
                 std::string("json: cannot unmarshal number into field is_active of type bool")},
        BindCase{"bool for a text", R"({"secret":true})",
                 std::string("json: cannot unmarshal bool into field secret of type string")},
        BindCase{"array body", "[]",
                 std::string("json: cannot unmarshal array into a request object")},
        BindCase{"text body", R"("x")",
                 std::string("json: cannot unmarshal string into a request object")},
        BindCase{"number body", "5",
                 std::string("json: cannot unmarshal number into a request object")},
        BindCase{"boolean body", "true",
                 std::string("json: cannot unmarshal bool into a request object")}));

// is_active_given is true for an explicit false and false for null or an absent key, whatever
// is_active itself holds.
TEST(Binder, MarksFieldsGivenWithANonNullValue) {
  for (const auto& [body, given] :
       {std::pair{R"({"is_active":false})", true}, std::pair{R"({"is_active":null})", false},
        std::pair{R"({})", false}}) {
    Record r;
    (void)r.Bind(body);
    EXPECT_EQ(r.is_active_given, given) << body;
  }
}

// For a required boolean, false counts as missing the same way an empty text does; only true
// passes.
TEST(Binder, RequiredBooleanMustBeTrue) {
  bool accepted = false;
  const Field fields[] = {{"Accepted", "accepted", Field::Kind::kBool, true, &accepted}};
  EXPECT_EQ(Bind(R"({"accepted":false})", fields),
            "Key: 'Accepted' Error:Field validation for 'Accepted' failed on the 'required' tag");
  EXPECT_EQ(Bind(R"({"accepted":true})", fields), std::nullopt);
}

}  // namespace
}  // namespace tellovarix::json

#include <gtest/gtest.h>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {
namespace {

using namespace JsonFields;

struct Inner {
  std::string written;
  std::optional<int> count;
};
void from_json(const Json& j, Inner& v) {
  v.written = required<std::string>(j, "written");
  v.count = optional<int>(j, "count");
}

TEST(JsonFields, RequiredAndOptionalFields) {
  Json j = parse(R"({"text":"hi","n":3,"flag":true,"x":null,"list":["a","b"],"extra":1})");
  EXPECT_EQ(required<std::string>(j, "text"), "hi");
  EXPECT_EQ(required<int>(j, "n"), 3);
  EXPECT_EQ(required<double>(j, "n"), 3.0);
  EXPECT_TRUE(required<bool>(j, "flag"));
  EXPECT_EQ(optional<std::string>(j, "x"), std::nullopt);
  EXPECT_EQ(optional<std::string>(j, "absent"), std::nullopt);
  EXPECT_EQ(required<std::vector<std::string>>(j, "list"), (std::vector<std::string>{"a", "b"}));
}

TEST(JsonFields, ErrorsNameTheKey) {
  struct Case {
    const char* json;
    const char* key;
    const char* path;
  } cases[] = {
      {R"({})", "text", "text"},
      {R"({"text":3})", "text", "text"},
      {R"({"n":3.0})", "n", "n"},
      {R"({"n":"3"})", "n", "n"},
      {R"({"n":1e40})", "n", "n"},
      {R"({"n":4294967296})", "n", "n"},
      {R"({"list":["a",2]})", "list", "list[1]"},
      {R"({"inner":[{"written":"a"},{"count":1}]})", "inner", "inner[1].written"},
      {R"({"inner":[{"written":"a","count":true}]})", "inner", "inner[0].count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Json j = parse(c.json);
    try {
      const std::string key = c.key;
      if (key == "text") required<std::string>(j, key);
      if (key == "n") required<int>(j, key);
      if (key == "list") required<std::vector<std::string>>(j, key);
      if (key == "inner") required<std::vector<Inner>>(j, key);
      FAIL() << "expected a decoding error";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
      EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos);
    }
  }
}

TEST(JsonFields, NumbersMustBeFinite) {
  EXPECT_THROW(parse(R"({"big":1e400})"), JsonDecodingError);
  Json j = parse(R"({"fine":1e300})");
  EXPECT_EQ(required<double>(j, "fine"), 1e300);
  j["nan"] = std::nan("");
  EXPECT_THROW(required<double>(j, "nan"), JsonDecodingError);
  EXPECT_EQ(finiteNumber(2.5, "x"), Json(2.5));
  EXPECT_THROW(finiteNumber(std::nan(""), "x"), JsonEncodingError);
  EXPECT_THROW(finiteNumber(HUGE_VAL, "x"), JsonEncodingError);
}

TEST(JsonFields, NotJsonOrNotAnObject) {
  EXPECT_THROW(parse("{"), JsonDecodingError);
  EXPECT_THROW(parse("\"\xff\""), JsonDecodingError);  // not UTF-8
  EXPECT_THROW(parseObject("[1]"), JsonDecodingError);
  EXPECT_THROW(required<int>(Json::array(), "n"), JsonDecodingError);
}

TEST(JsonFields, SetOptionalWritesOnlyPresentValues) {
  Json j = Json::object();
  setOptional(j, "a", std::optional<std::string>("x"));
  setOptional(j, "b", std::optional<std::string>());
  EXPECT_EQ(compact(j), R"({"a":"x"})");
}

TEST(JsonFields, DatesInBothForms) {
  const Date date = Date::fromUnixSeconds(1'700'000'000);
  Json j = Json::object();
  set<JsonForms::ISODate>(j, "iso", date);
  set<JsonForms::ReferenceDate>(j, "ref", date);
  EXPECT_EQ(j["iso"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(j["ref"].get<double>(), 1'700'000'000 - Date::referenceOffsetFromUnix);
  EXPECT_EQ(required<JsonForms::ISODate>(j, "iso"), date);
  EXPECT_EQ(required<JsonForms::ReferenceDate>(j, "ref"), date);
  EXPECT_THROW(required<JsonForms::ISODate>(j, "ref"), JsonDecodingError);
  EXPECT_THROW(required<JsonForms::ISODate>(parse(R"({"d":"yesterday"})"), "d"), JsonDecodingError);
  EXPECT_EQ(optional<JsonForms::ISODate>(parse(R"({"d":null})"), "d"), std::nullopt);
  EXPECT_EQ(encode<JsonForms::ISODate>(Date::fromUnixSeconds(-62167219200.0), "d"),
            "0000-01-01T00:00:00Z");
  for (double bad : {std::nan(""), HUGE_VAL, -62167219201.0, 253402300800.0}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(encode<JsonForms::ISODate>(Date::fromUnixSeconds(bad), "d"), JsonEncodingError);
  }
}

TEST(JsonForms, EachFormReadsStrictlyAndWritesWhatReadsBack) {
  const Json j =
      parse(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","at":"2023-11-14T22:13:20Z",)"
            R"("ref":721692800,"ids":["E621E1F8-C36C-495A-93FC-0C247A3E6E5F"],)"
            R"("floats":[0.1,-2.5],"badId":"E621E1F8","big":1e39,)"
            R"("badIds":["E621E1F8-C36C-495A-93FC-0C247A3E6E5F","x"]})");
  EXPECT_EQ(required<JsonForms::UUIDText>(j, "id"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(required<JsonForms::ISODate>(j, "at"), Date::fromUnixSeconds(1'700'000'000));
  EXPECT_EQ(required<JsonForms::ReferenceDate>(j, "ref"), Date{721692800});
  EXPECT_EQ(required<std::vector<JsonForms::UUIDText>>(j, "ids").size(), 1u);
  EXPECT_EQ(required<std::vector<JsonForms::Float32>>(j, "floats"),
            (std::vector<float>{0.1f, -2.5f}));
  EXPECT_EQ(optional<JsonForms::ISODate>(j, "absent"), std::nullopt);

  struct Bad {
    const char* key;
    const char* path;
  } bad[] = {{"badId", "badId"}, {"big", "big"}, {"badIds", "badIds[1]"}, {"id", "id"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.key);
    try {
      const std::string key = b.key;
      if (key == "badId") required<JsonForms::UUIDText>(j, key);
      if (key == "big") required<JsonForms::Float32>(j, key);
      if (key == "badIds") required<std::vector<JsonForms::UUIDText>>(j, key);
      if (key == "id") required<JsonForms::ISODate>(j, key);
      FAIL() << "expected a decoding error";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), b.path);
    }
  }

  Json out = Json::object();
  set<JsonForms::UUIDText>(out, "id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  set<std::vector<JsonForms::Float32>>(out, "floats", {0.1f});
  setOptional<JsonForms::ISODate>(out, "at", std::optional<Date>(Date::fromUnixSeconds(0)));
  setOptional<JsonForms::ISODate>(out, "never", std::optional<Date>());
  EXPECT_EQ(
      compact(out),
      R"({"at":"1970-01-01T00:00:00Z","floats":[0.1],"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
  EXPECT_THROW(set<JsonForms::UUIDText>(out, "id", "not-a-uuid"), JsonEncodingError);
  EXPECT_THROW(set<JsonForms::Float32>(out, "f", std::nanf("")), JsonEncodingError);
  EXPECT_THROW(setOptional(out, "d", std::optional<double>(HUGE_VAL)), JsonEncodingError);
  EXPECT_THROW(set<JsonForms::ReferenceDate>(out, "r", Date{std::nan("")}), JsonEncodingError);
}

TEST(JsonFields, CompactTextNeverThrowsOnBytesThatAreNotUTF8) {
  Json j = Json::object();
  j["error"] = std::string("cannot open /home/\xff/x");
  EXPECT_EQ(compact(j), "{\"error\":\"cannot open /home/\xEF\xBF\xBD/x\"}");
}

}  // namespace
}  // namespace nelva

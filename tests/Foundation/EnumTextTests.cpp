#include <gtest/gtest.h>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {
namespace {

enum class Shade { light, dark, auto_ };

// A nested namespace, as enumerations inside a rule namespace are: JSON must still find the table.
namespace Palette {
enum class Ink { red, blue };
}  // namespace Palette

}  // namespace
}  // namespace nelva

template <>
struct nelva::EnumTextTable<nelva::Shade> {
  static constexpr std::string_view name = "shade";
  // "automatic" is an extra spelling: parsed, never written.
  static constexpr std::array<EnumTextEntry<Shade>, 4> entries{{{Shade::light, "light"},
                                                                {Shade::dark, "dark"},
                                                                {Shade::auto_, "auto"},
                                                                {Shade::auto_, "automatic"}}};
};

template <>
struct nelva::EnumTextTable<nelva::Palette::Ink> {
  static constexpr std::string_view name = "ink";
  static constexpr std::array<EnumTextEntry<Palette::Ink>, 2> entries{
      {{Palette::Ink::red, "red"}, {Palette::Ink::blue, "blue"}}};
};

namespace nelva {
namespace {

TEST(EnumText, EveryValueRoundTripsThroughTextAndJson) {
  constexpr auto values = allValues<Shade>();
  static_assert(values.size() == 3, "an extra spelling is not another value");
  for (Shade value : values) {
    SCOPED_TRACE(std::string(toString(value)));
    EXPECT_EQ(parseEnum<Shade>(toString(value)), value);
    Json json = value;
    EXPECT_EQ(json.get<Shade>(), value);
    EXPECT_EQ(JsonFields::decode<Shade>(JsonFields::parse(JsonFields::compact(json))), value);
  }
  EXPECT_EQ(toString(Shade::auto_), "auto");
  EXPECT_EQ(parseEnum<Shade>("automatic"), Shade::auto_);
  EXPECT_EQ(Json(Shade::auto_), Json("auto"));
}

TEST(EnumText, UnknownTextsAreRefusedWithOneMessage) {
  EXPECT_EQ(parseEnum<Shade>("Light"), std::nullopt);
  EXPECT_EQ(parseEnum<Shade>(""), std::nullopt);
  EXPECT_EQ(toString(static_cast<Shade>(42)), "");
  const Json object = JsonFields::parse(R"({"shade":"grey","ink":"green","n":3})");
  try {
    JsonFields::required<Shade>(object, "shade");
    FAIL() << "expected a decoding error";
  } catch (const JsonDecodingError& error) {
    EXPECT_EQ(error.path(), "shade");
    EXPECT_EQ(error.problem(), "is not a known shade: \"grey\"");
  }
  try {
    JsonFields::required<Palette::Ink>(object, "ink");
    FAIL() << "expected a decoding error";
  } catch (const JsonDecodingError& error) {
    EXPECT_EQ(error.problem(), "is not a known ink: \"green\"");
  }
  EXPECT_THROW(JsonFields::required<Shade>(object, "n"), JsonDecodingError);
}

TEST(EnumText, NestedNamespaceEnumerationsUseTheirTable) {
  Json json = std::vector<Palette::Ink>{Palette::Ink::blue, Palette::Ink::red};
  EXPECT_EQ(JsonFields::compact(json), R"(["blue","red"])");
  EXPECT_EQ(JsonFields::decode<std::vector<Palette::Ink>>(json),
            (std::vector<Palette::Ink>{Palette::Ink::blue, Palette::Ink::red}));
}

}  // namespace
}  // namespace nelva

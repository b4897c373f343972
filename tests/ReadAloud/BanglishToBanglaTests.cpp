/*
 * Checks how text is split into lines, how the Banglish ones are sent to a text model one by one,
 * and how the answers are put back in place. A scripted model hands out queued answers and records
 * the requests, so answers must be queued before convert is called. A line whose answer fails or
 * looks implausible stays as it was. The rules for a plausible answer are then tested directly
 * through accept.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/ReadAloud/BanglishToBangla.hpp"
#include "tests/Support/ScriptedTextModel.hpp"

namespace nelva {
namespace {

using testing::ScriptedTextModel;

class BanglishRewrite : public ::testing::Test {
 protected:
  // Must stay above rewrite, whose initialiser uses it; members are built in the order they are
  // declared.
  std::shared_ptr<ScriptedTextModel> model = std::make_shared<ScriptedTextModel>();
  BanglishToBangla rewrite{model};
};

TEST_F(BanglishRewrite, AsksOnlyForBanglishLinesAndKeepsTheRest) {
  model->answer("আমি কাল office এ যাবো");
  const auto before = MonotonicClock::now();
  EXPECT_EQ(rewrite.convert("Meeting at ten.\nami kal office e jabo\n\nSee you", 3.0),
            "Meeting at ten.\nআমি কাল office এ যাবো\n\nSee you");
  ASSERT_EQ(model->requests().size(), 1u);
  const auto request = model->requests().front();
  EXPECT_EQ(request.prompt.prefix, BanglishToBangla::instructions);
  EXPECT_EQ(request.prompt.body, "ami kal office e jabo");
  // The line has 21 characters, and three tokens for each would be 63, so 160 acts as the lower
  // limit.
  EXPECT_EQ(request.prompt.maxTokens, 160);
  // The deadline is set somewhere inside convert, so it's bracketed by clock readings from before
  // and after the call.
  EXPECT_GE(request.deadline, before + std::chrono::seconds(3));
  EXPECT_LE(request.deadline, MonotonicClock::now() + std::chrono::seconds(3));
  EXPECT_EQ(model->prepares(), 0);
}

TEST_F(BanglishRewrite, ALongLineAsksForThreeTokensPerCharacter) {
  std::string line = "ami kal jabo";
  line += std::string(88, 'a');  // 100 characters
  rewrite.convert(line, 1.0);
  ASSERT_EQ(model->requests().size(), 1u);
  EXPECT_EQ(model->requests().front().prompt.maxTokens, 300);
}

TEST_F(BanglishRewrite, EnglishTextNeverReachesTheModel) {
  EXPECT_EQ(rewrite.convert("Hello there\nThe budget is final", 1.0),
            "Hello there\nThe budget is final");
  EXPECT_TRUE(model->requests().empty());
}

TEST_F(BanglishRewrite, EveryLineBreakScalarSeparates) {
  // A carriage return and a line feed count as two breaks, which leaves an empty line between a
  // and b. Every break comes back as a plain newline.
  EXPECT_EQ(rewrite.convert("a\r\nb", 1.0), "a\n\nb");
  EXPECT_EQ(rewrite.convert("x\u2028y\u0085z", 1.0), "x\ny\nz");
}

TEST_F(BanglishRewrite, AFailedOrLateLineStaysAndTheOthersAreStillRewritten) {
  // Queued in line order: the failure meets the first line, the answer the second.
  model->answerFailure(std::make_exception_ptr(NelvaError::deadlineExceeded()));
  model->answer("তুমি কোথায়");
  EXPECT_EQ(rewrite.convert("ami kal jabo\ntumi kothay", 1.0), "ami kal jabo\nতুমি কোথায়");
  EXPECT_EQ(model->requests().size(), 2u);
}

TEST_F(BanglishRewrite, AnImplausibleAnswerLeavesTheLine) {
  model->answer("ami kal jabo");  // the Latin line repeated
  EXPECT_EQ(rewrite.convert("ami kal jabo", 1.0), "ami kal jabo");
}

TEST(BanglishAccept, KeepsOnlyPlausibleBanglaLines) {
  const std::string line20(20, 'a');
  // Builds text of a given number of characters. Each is three bytes in UTF-8, so a check that
  // counted bytes would judge the lengths below differently.
  const auto bangla = [](int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i) text += "ক";
    return text;
  };
  struct Case {
    std::optional<std::string> answer;
    std::string line;
    std::optional<std::string> expected;
  };
  // The answer may have 0.4 to 2.5 times the line's characters, both ends included: 8 to 50 for a
  // line of 20. Quotes around it and anything after its first line are dropped before that. The
  // last answer is three scalars but passes against a length of one, so scalars are not what is
  // counted.
  const std::vector<Case> cases = {
      {std::nullopt, "ami", std::nullopt},
      {"   \n ", "ami", std::nullopt},
      {"\"আমি যাবো\"", "ami jabo", "আমি যাবো"},
      {"\"", "a", std::nullopt},
      {" আমি যাবো\nI will go", "ami jabo", "আমি যাবো"},
      {"ami jabo", "ami jabo", std::nullopt},
      {bangla(8), line20, bangla(8)},    // 0.4
      {bangla(50), line20, bangla(50)},  // 2.5
      {bangla(7), line20, std::nullopt},
      {bangla(51), line20, std::nullopt},
      {"ক্ষ", "", "ক্ষ"},  // an empty line counts as one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("<none>") + " for " + c.line);
    EXPECT_EQ(BanglishToBangla::accept(c.answer, c.line), c.expected);
  }
}

}  // namespace
}  // namespace nelva

// A phone's streamed dictation end to end on real parts: a phone over TLS on loopback, the
// server, the pipeline backend over a dictation pipeline with the system's English recogniser
// (pocketsphinx with Debian's US English model) hearing speech that flite synthesises, and the
// phone inbox storing the final in the dictation history.

#include <gtest/gtest.h>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Offload/OffloadInbox.hpp"
#include "NelvaCore/Offload/OffloadPCM.hpp"
#include "NelvaCore/Offload/PipelineOffloadBackend.hpp"
#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

// This recogniser gets about a tenth of such words wrong; the bound still catches lost audio, a
// wrong sample format or a lost end of the dictation.
constexpr double maxWordErrorRate = 0.35;

class PhoneDictation : public testing::OffloadServerHarness {};

TEST_F(PhoneDictation, APhoneDictatesEnglishThroughTheMacsPipeline) {
  const std::string spoken = "Please send the report to the team before the meeting tomorrow.";
  std::vector<float> speech = testing::synthesizeSpeech(spoken);
  speech.insert(speech.end(), 16000 * 8 / 10, 0.0f);

  testing::TemporaryFolder folder;
  auto history = std::make_shared<InMemoryHistoryStore>();
  auto inbox = std::make_shared<OffloadInbox>(
      history, std::make_shared<MeetingLibrary>(folder.path() / "Meetings"),
      folder.path() / "Inbox", OffloadInbox::Callbacks{.keepsHistory = [] { return true; }});
  auto pipeline = DictationPipeline::make(
      PipelineEngines{.english = std::make_shared<AppleSpeechEngine>("en-US")});
  auto dictation = PipelineOffloadBackend::make(pipeline, {"english"});
  pipeline.reset();
  dictation->prewarm();

  const auto pairing = pairPhone();
  makeServer([&](OffloadServerOptions& options) {
    options.backend = dictation;
    options.library = inbox;
  });
  dictation.reset();
  testing::Phone phone(server->start(), pairing);
  phone.hello("Rafi's phone");
  const auto welcome = phone.welcome();
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->languages, std::vector<std::string>{"english"});
  EXPECT_TRUE(welcome->warm);

  const std::string session = makeUUID();
  phone.send(
      OffloadFrame::withJSON(OffloadFrameType::start, OffloadStart{.session = session,
                                                                   .mode = OffloadMode::dictation,
                                                                   .language = "english",
                                                                   .sampleRate = 16000,
                                                                   .codec = "pcm16le"}));
  for (std::size_t at = 0; at < speech.size(); at += OffloadProtocol::frameSamples) {
    const auto block = std::span<const float>(speech).subspan(
        at, std::min<std::size_t>(OffloadProtocol::frameSamples, speech.size() - at));
    phone.send(OffloadFrame{OffloadFrameType::audio, OffloadPCM::encode(block)});
  }
  phone.send(OffloadFrame::withJSON(
      OffloadFrameType::stop,
      OffloadStop{.session = session, .samples = static_cast<std::int64_t>(speech.size())}));

  std::vector<OffloadPartial> partials;
  std::optional<OffloadFinal> final;
  while (auto frame = phone.next(60)) {
    if (frame->type == OffloadFrameType::partial) {
      partials.push_back(frame->decode<OffloadPartial>());
      continue;
    }
    ASSERT_EQ(frame->type, OffloadFrameType::final);
    final = frame->decode<OffloadFinal>();
    break;
  }
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->session, session);
  EXPECT_EQ(final->samplesReceived, static_cast<std::int64_t>(speech.size()));
  EXPECT_EQ(final->language, "english");
  EXPECT_EQ(final->saved, true);
  EXPECT_LT(testing::wordErrorRate(spoken, final->text), maxWordErrorRate) << final->text;

  // Live words came while the phone spoke, numbered from 1 without a gap.
  ASSERT_FALSE(partials.empty());
  for (std::size_t i = 0; i < partials.size(); ++i) {
    EXPECT_EQ(partials[i].session, session);
    EXPECT_EQ(partials[i].revision, static_cast<std::int64_t>(i + 1));
  }

  const auto stored = history->record(session);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->cleanText, final->text);
  EXPECT_EQ(stored->device, "Rafi's phone");
  EXPECT_EQ(stored->language, SpokenLanguage::english);
}

}  // namespace
}  // namespace nelva

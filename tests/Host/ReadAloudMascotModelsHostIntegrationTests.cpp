// Three commands of the built host run as child processes: `nelva read` renders a text, a file
// and a meeting's notes into one WAV whose length is that of its pieces, with the system voice
// (flite and espeak-ng) or a named voice (the real sidecar, flite and espeak-ng standing in for
// the voice models on a folder of empty model files), and speaks with no model at all; `nelva
// mascot` writes the labelled contact sheet, compared with the library's own drawing, and one
// picture; `nelva models` prints the plan and the missing folders of a fake models folder.

#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Mascot/Drawing/MascotDrawing.hpp"
#include "NelvaCore/Mascot/MascotArt.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"
#include "tests/Host/HostTesting.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The voice models' files, empty: the sidecar finds them and, without the models' Python
    // packages, speaks with flite and espeak-ng.
    for (const char* name :
         {"chatterbox-turbo/embed_tokens_q4.onnx", "chatterbox-turbo/embed_tokens_q4.onnx_data",
          "chatterbox-turbo/language_model_q4.onnx", "chatterbox-turbo/language_model_q4.onnx_data",
          "chatterbox-turbo/conditional_decoder_q4.onnx",
          "chatterbox-turbo/conditional_decoder_q4.onnx_data", "chatterbox-turbo/tokenizer.json",
          "indic-speak/model.safetensors", "indic-speak/vocos/best.pt",
          "snac-24khz/pytorch_model.bin"}) {
      fs::create_directories((models() / name).parent_path());
      writeFile(models() / name, "");
    }
  }
  fs::path models() const { return home_.path() / "models"; }
  ProgramRun nelva(const std::vector<std::string>& arguments,
                   std::map<std::string, std::optional<std::string>> extra = {}) const {
    std::map<std::string, std::optional<std::string>> environment{
        {"HOME", home_.path().string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"NELVA_MODELS_DIR", models().string()},
        {"NELVA_PYTHON", "/usr/bin/python3"},
        {"NELVA_OLLAMA_URL", "http://127.0.0.1:1"},
        {"NELVA_SIDECAR_LOG", std::nullopt},
        {"NELVA_TIER", std::nullopt},
        {"NELVA_SPEAKER_MODELS", std::nullopt},
        {"NELVA_DEBUG", std::nullopt}};
    for (auto& [name, value] : extra) environment[name] = value;
    return runProgram(buildBinPath("nelva"), arguments, environment, 3min);
  }

  TemporaryFolder home_;
};

struct Wave {
  int rate = 0;
  std::vector<float> samples;
};

Wave readWave(const fs::path& file) {
  SF_INFO info{};
  SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
  if (!sound) return {};
  Wave wave{.rate = info.samplerate, .samples = std::vector<float>(std::size_t(info.frames))};
  sf_readf_float(sound, wave.samples.data(), info.frames);
  sf_close(sound);
  EXPECT_EQ(info.channels, 1);
  return wave;
}

// The samples of each "piece N: S samples: TEXT" line, checked against the text's pieces.
std::vector<std::size_t> pieceSamples(const std::string& output,
                                      const std::vector<std::string>& pieces) {
  std::vector<std::size_t> counts;
  for (const std::string& line : splitLines(output)) {
    if (!line.starts_with("piece ")) continue;
    const std::size_t colon = line.find(": ");
    const std::size_t samples = line.find(" samples: ");
    counts.push_back(std::stoul(line.substr(colon + 2, samples - colon - 2)));
    const std::size_t index = counts.size() - 1;
    EXPECT_LT(index, pieces.size());
    if (index < pieces.size()) {
      EXPECT_EQ(line.substr(samples + 10), pieces[index]);
    }
  }
  return counts;
}

// The system voice (the default) speaks with flite and espeak-ng whatever the models folder
// holds; a named voice goes through its model's engine (the sidecar, standing in for the models
// with flite and espeak-ng on the empty files) at the engine's own rate.
TEST_F(HostCommands, ReadAloudWritesOneWaveOfEveryPieceInOrder) {
  struct Case {
    const char* what;
    std::string text;
    std::string spoken;  // as the voice gets it
    std::string voice;   // none: the default, the system voice
    int rate;
    std::string says;
  };
  const std::string english =
      "Good morning, everyone. The meeting starts at ten o'clock today, and we talk about the "
      "budget.";
  const std::string bangla = "আজকের সভা শেষ হয়েছে। আমরা ৩.৫ ঘণ্টা কথা বলেছি।";
  const std::string banglaSpoken = "আজকের সভা শেষ হয়েছে। আমরা ৩ দশমিক ৫ ঘণ্টা কথা বলেছি।";
  const std::vector<Case> cases{
      {"English, system voice", english, "", "", 16000,
       "with the system voice, flite (cmu_us_slt)"},
      {"Bangla, system voice", bangla, banglaSpoken, "", 22050,
       "with the system voice, espeak-ng (bn)"},
      {"English, a named voice", english, "", "olivia", 24000, "with the English voice Olivia"},
      {"Bangla, a named voice", bangla, banglaSpoken, "arif", 24000, "with the Bangla voice Arif"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const fs::path out = home_.path() / (std::string(test.what) + ".wav");
    std::vector<std::string> arguments{"read", test.text, "--out", out.string()};
    if (!test.voice.empty()) arguments.insert(arguments.end(), {"--voice", test.voice});
    const ProgramRun run = nelva(arguments);
    ASSERT_EQ(run.status, 0) << run.error;
    EXPECT_NE(run.error.find(test.says), std::string::npos) << run.error;
    const std::vector<std::string> pieces =
        ReadAloudText::readingPieces(test.spoken.empty() ? test.text : test.spoken, 120, 60);
    ASSERT_GE(pieces.size(), 2u);
    const std::vector<std::size_t> counts = pieceSamples(run.output, pieces);
    ASSERT_EQ(counts.size(), pieces.size()) << run.output;
    std::size_t total = 0;
    for (std::size_t count : counts) {
      EXPECT_GT(count, std::size_t(test.rate) / 4);  // each piece is speech, not an empty answer
      total += count;
    }
    const Wave wave = readWave(out);
    EXPECT_EQ(wave.rate, test.rate);
    EXPECT_EQ(wave.samples.size(), total);
  }
}

// On a machine without a single model file the system voice reads, and what it wrote is speech
// that the recogniser hears as the text.
TEST_F(HostCommands, ReadAloudSpeaksOutOfTheBoxWithoutAnyModel) {
  fs::remove_all(models());
  const fs::path out = home_.path() / "hello.wav";
  const ProgramRun run =
      nelva({"read", "Please send the budget report to the team.", "--out", out.string()},
            {{"NELVA_MODELS_DIR", std::nullopt}, {"NELVA_PYTHON", std::nullopt}});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.error.find("reading 1 piece with the system voice, flite"), std::string::npos)
      << run.error;
  const Wave wave = readWave(out);
  ASSERT_EQ(wave.rate, 16000);
  RawPocketsphinx raw({});
  const std::vector<std::string> heard = normalizedWords(raw.decode(wave.samples));
  for (const char* word : {"budget", "report", "team"}) {
    EXPECT_NE(std::find(heard.begin(), heard.end(), word), heard.end()) << word;
  }
}

TEST_F(HostCommands, ReadAloudTakesAFileOrAMeetingsTranscriptAndRefusesWhatItCannotRead) {
  const fs::path text = home_.path() / "note.txt";
  writeFile(text, "Please send the report to the whole team.\n");
  const fs::path fromFile = home_.path() / "file.wav";
  const ProgramRun file = nelva({"read", "--file", text.string(), "--out", fromFile.string()});
  ASSERT_EQ(file.status, 0) << file.error;
  EXPECT_GT(readWave(fromFile).samples.size(), 24000u / 2);

  // A meeting without notes is read from its transcript.
  MeetingRecord record{
      .id = makeUUID(), .title = "Sync", .startedAt = Date::now(), .status = MeetingStatus::ready};
  record.lines.push_back(TranscriptLine{.id = makeUUID(),
                                        .chunk = 0,
                                        .track = MeetingTrack::them,
                                        .start = 1,
                                        .end = 3,
                                        .speaker = "Them",
                                        .text = "We ship on Friday."});
  {
    const ScopedEnvironment home("HOME", home_.path().string());
    const ScopedEnvironment data("XDG_DATA_HOME", std::nullopt);
    MeetingLibrary().save(record);
  }
  const fs::path fromMeeting = home_.path() / "meeting.wav";
  const ProgramRun meeting = nelva({"read", "--meeting", record.id, "--out", fromMeeting.string()});
  ASSERT_EQ(meeting.status, 0) << meeting.error;
  EXPECT_NE(meeting.output.find("samples: Them: We ship on Friday."), std::string::npos)
      << meeting.output;

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string says;
  };
  const std::string out = (home_.path() / "x.wav").string();
  for (const Case& refusal : std::vector<Case>{
           {{"read", "--meeting", makeUUID(), "--out", out}, 2, "no meeting"},
           {{"read", "--file", (home_.path() / "none.txt").string(), "--out", out},
            2,
            "cannot read"},
           {{"read", "Hello there.", "--voice", "rani", "--language", "english", "--out", out},
            2,
            "no English voice \"rani\""},
           {{"read", "Hello there."}, 2, "needs --out"},
           {{"read", "   ", "--out", out}, 2, "nothing to read"},
       }) {
    SCOPED_TRACE(refusal.says);
    const ProgramRun run = nelva(refusal.arguments);
    EXPECT_EQ(run.status, refusal.status) << run.error;
    EXPECT_NE(run.error.find(refusal.says), std::string::npos) << run.error;
  }
  EXPECT_FALSE(fs::exists(out));
  // Without the voice model's files the missing folder is named, and the system voice reads.
  fs::remove_all(models() / "chatterbox-turbo");
  const ProgramRun missing =
      nelva({"read", "Hello there, everyone.", "--voice", "maya", "--out", out});
  EXPECT_EQ(missing.status, 0) << missing.error;
  EXPECT_NE(missing.error.find("chatterbox-turbo is missing (nelva models says where it goes and "
                               "where it comes from): reading with the system voice, flite"),
            std::string::npos)
      << missing.error;
  EXPECT_GT(readWave(out).samples.size(), 16000u / 2);
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // ARGB
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::pair<const std::string*, std::size_t>*>(closure);
  if (bytes->second + length > bytes->first->size()) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(bytes->first->data() + bytes->second, length, data);
  bytes->second += length;
  return CAIRO_STATUS_SUCCESS;
}

Image decodePng(const std::string& png) {
  std::pair<const std::string*, std::size_t> reader{&png, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readBytes, &reader);
  Image image;
  // ARGB32 or, for an opaque picture, RGB24: both 32 bits a pixel.
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
      (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      image.pixels.insert(image.pixels.end(), row, row + image.width);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

// The share of pixels whose channels differ by more than the tolerance.
double differingShare(const Image& a, const Image& b, int tolerance) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int x = int((a.pixels[i] >> shift) & 0xFF);
      const int y = int((b.pixels[i] >> shift) & 0xFF);
      if (std::abs(x - y) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return a.pixels.empty() ? 1.0 : double(differing) / double(a.pixels.size());
}

TEST_F(HostCommands, MascotWritesTheLabelledContactSheetAndOnePicture) {
  const fs::path sheetFile = home_.path() / "sheet.png";
  const ProgramRun sheet = nelva({"mascot", sheetFile.string()});
  ASSERT_EQ(sheet.status, 0) << sheet.error;
  const Image written = decodePng(readFile(sheetFile));
  const Image reference = decodePng(
      MascotDrawing::contactSheetPNG(MascotArt::all(), {.cellSize = 120, .labels = true}));
  ASSERT_GT(reference.width, 0);
  ASSERT_EQ(written.width, reference.width);
  ASSERT_EQ(written.height, reference.height);
  EXPECT_EQ(written.height, int(MascotArt::all().size()) * (120 + MascotDrawing::labelHeight));
  EXPECT_LT(differingShare(written, reference, 8), 0.001);
  // The captions are there: the strip under the first cell is not plain ground.
  const Image unlabelled =
      decodePng(MascotDrawing::contactSheetPNG({MascotArt::all().front()}, {.cellSize = 120}));
  std::size_t inked = 0;
  for (int y = 120; y < 120 + MascotDrawing::labelHeight; ++y) {
    for (int x = 0; x < 120; ++x) {
      if (written.pixels[std::size_t(y * written.width + x)] != unlabelled.pixels[0]) ++inked;
    }
  }
  EXPECT_GT(inked, 20u);

  const fs::path pictureFile = home_.path() / "golu.png";
  const ProgramRun picture =
      nelva({"mascot", pictureFile.string(), "--character", "golu", "--mood", "paused"});
  ASSERT_EQ(picture.status, 0) << picture.error;
  const Image one = decodePng(readFile(pictureFile));
  const Image expected =
      decodePng(MascotDrawing::moodPNG(*MascotArt::mascot("golu"), MascotMood::paused, 256));
  ASSERT_EQ(one.width, 256);
  EXPECT_LT(differingShare(one, expected, 8), 0.001);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"mascot", pictureFile.string(), "--character", "nobody"},
        std::vector<std::string>{"mascot", pictureFile.string(), "--mood", "paused"},
        std::vector<std::string>{"mascot", pictureFile.string(), "--character", "golu", "--mood",
                                 "angry"}}) {
    EXPECT_EQ(nelva(bad).status, 2);
  }
}

TEST_F(HostCommands, ModelsPrintsThePlanAndTheMissingFolders) {
  // One second-pass model installed: the base tier's IndicConformer folder.
  fs::create_directories(models() / "indicconformer-bn");
  writeFile(models() / "indicconformer-bn" / "model.onnx", "");
  const ProgramRun run = nelva({"models"}, {{"NELVA_TIER", "base"}});
  ASSERT_EQ(run.status, 0) << run.error;
  const std::string& text = run.output;
  EXPECT_NE(text.find("tier: base"), std::string::npos) << text;
  for (const char* role : {"\nsecondPass: ", "\nafterCall: ", "\nmerge: ", "\nnotes: "}) {
    EXPECT_NE(text.find(role), std::string::npos) << role << "\n" << text;
  }
  EXPECT_NE(text.find("\nsecondPass: indicconformer-120m-ctc (base tier)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("peak memory: "), std::string::npos) << text;
  EXPECT_NE(text.find("zipformer-bn ("), std::string::npos) << text;
  // Each missing folder says where it goes and where its files come from.
  EXPECT_NE(text.find("put it in " + (models() / "zipformer-bn").string() +
                      "; it comes from https://huggingface.co/k2-fsa/sherpa-onnx-zipformer-bn\n"),
            std::string::npos)
      << text;
  // What is there is not listed as missing; the voices' folders are complete.
  EXPECT_EQ(text.find("  indicconformer-bn ("), std::string::npos) << text;
  EXPECT_EQ(text.find("  chatterbox-turbo ("), std::string::npos) << text;
  EXPECT_NE(text.find("speaker models ("), std::string::npos) << text;
  EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
}

}  // namespace
}  // namespace nelva::testing

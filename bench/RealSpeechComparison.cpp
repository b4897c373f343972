/*
 * Scores speech readers by their word errors on recorded and synthesised speech and prints the
 * results as tables on stdout. The three entry points work alike: they build the audio with its
 * reference words, size a slot for each result, queue closures that fill those slots, let runTasks
 * work them off, and only then score and print. Because each task writes to slots of its own, the
 * results need no lock. What must stay in order, such as dictations sharing one data folder or
 * chunks read by one decoder, is kept inside a single task, since separate tasks may run at the
 * same time.
 */
#include "bench/RealSpeechComparison.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Meetings/Capture/ChunkCutter.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "bench/SpeechComparisonTools.hpp"
#include "tests/Support/DegradedSpeech.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/RecordedSpeech.hpp"

namespace nelva::comparison {

namespace {

using namespace nelva::testing;
namespace fs = std::filesystem;

// Runs the tasks on `jobs` threads, taking them in the order given.
void runTasks(const std::vector<std::function<void()>>& tasks, int jobs) {
  // The counter is shared by the workers, and the atomic increment gives each index to exactly one
  // of them. A worker leaves when the index it draws is past the last task.
  std::atomic<std::size_t> next{0};
  // A jthread joins when it is destroyed, so the function returns only after the last task has
  // ended, and callers may read the results straight away. Declared after `next`, the workers are
  // joined before the counter they use goes away.
  std::vector<std::jthread> workers;
  // A job count of zero or less still gets one thread; otherwise the tasks would be dropped
  // without a word.
  for (int i = 0; i < std::max(1, jobs); ++i) {
    workers.emplace_back([&] {
      for (std::size_t at = next++; at < tasks.size(); at = next++) tasks[at]();
    });
  }
}

// What the verbose listing adds after a dictation's finish: the live reading inserted in place of
// the final one, or why there was no reading at all.
std::string note(const Dictated& dictated) {
  if (!dictated.ok) return ", no reading: " + dictated.error;
  return dictated.inserted == dictated.final ? "" : ", live inserted";
}

std::vector<Recording> loadRecordings(const RealSpeechOptions& options) {
  if (options.list) return readTranscriptList(*options.list, options.list->parent_path(), ".wav");
  return recordedPrompts();
}

// Every recording's samples, read once.
class Recordings {
 public:
  Recordings(std::vector<Recording> list, int jobs) : list_(std::move(list)) {
    // Sized before the threads start: each task then fills its own element and the vector never
    // moves under them. The size comes from `list_`, as `list` has already been moved from.
    samples_.resize(list_.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < list_.size(); ++i) {
      tasks.push_back([this, i] { samples_[i] = readRecording(list_[i].file); });
    }
    // The tasks hold `this`, so they have to be finished before the constructor returns.
    runTasks(tasks, jobs);
  }
  std::size_t size() const { return list_.size(); }
  const Recording& at(std::size_t i) const { return list_[i]; }
  const std::vector<float>& samples(std::size_t i) const { return samples_[i]; }
  // Samples are counted at 16 kHz, so 80000 of them make 5 s.
  double seconds(std::size_t i) const { return static_cast<double>(samples_[i].size()) / 16000; }

 private:
  std::vector<Recording> list_;
  // Runs parallel to `list_`: the samples at i belong to the recording at i.
  std::vector<std::vector<float>> samples_;
};

// One dictation of a set: a recording, or several joined with pauses.
struct Item {
  // The file and the samples hold the same audio: dictate is given the file, the raw decoder the
  // samples. The words are the reference both are scored against.
  fs::path wav;
  std::string words;
  std::vector<float> samples;
};

// Consecutive recordings from `first` joined into about `seconds` of speech (a recording that
// would take it more than 15 % beyond is passed over).
Item joinedItem(const Recordings& recordings, std::size_t first, double seconds, std::uint64_t seed,
                const fs::path& wav, std::size_t leastWords = 0) {
  RecordingJoiner joiner(seed);
  // Goes round the list once at most, wrapping at its end, so no entry is used twice in one item.
  // If the list runs out first, the item stays shorter than asked.
  for (std::size_t n = 0; n < recordings.size() && joiner.seconds() < seconds; ++n) {
    const std::size_t i = (first + n) % recordings.size();
    // With the default of 0 nothing is passed over here.
    if (normalizedWords(recordings.at(i).words).size() < leastWords) continue;
    // The first recording is taken however long it is, so an item is not left empty by this limit.
    // For 10 s the limit is 11.5 s: with 8 s joined, a recording of 2.5 s fits (8 + 0.9 + 2.5 =
    // 11.4), while one of 2.7 s (11.6) is skipped and the next one tried.
    if (joiner.seconds() > 0 && joiner.seconds() + 0.9 + recordings.seconds(i) > 1.15 * seconds) {
      continue;
    }
    joiner.append(recordings.samples(i), recordings.at(i).words);
  }
  writeSpeechFile(wav, joiner.samples());
  return {.wav = wav, .words = joiner.words(), .samples = joiner.samples()};
}

// All readings of one set. The vectors run parallel to `items`: index i means the same dictation
// in each, and rawWarm is indexed by candidate first, then by item.
struct SetReading {
  std::string name;
  std::vector<Item> items;
  std::vector<std::string> rawCold;               // a new decoder per dictation
  std::vector<std::vector<std::string>> rawWarm;  // per candidate, one decoder in order
  std::vector<Dictated> cold, warm;
};

// Reads every result slot, so it may only run once the tasks are done. Rates are tallied over a
// whole set, not averaged over its dictations.
void printSets(const std::vector<SetReading>& sets) {
  const auto options = RawPocketsphinx::candidates();
  std::printf(
      "| set | dictations | speech | raw, new decoder per file | dictate cold | cold / raw | raw, "
      "one decoder in order | best raw as it comes, in order | dictate warm | warm / raw | warm / "
      "best raw | inserted = final | finish median / deadline | finish max / deadline |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const SetReading& set : sets) {
    Tally rawCold, cold, warm;
    std::vector<Tally> rawWarm(options.size());
    std::vector<double> finishes;
    int insertedFinal = 0, dictations = 0;
    double seconds = 0;
    for (std::size_t i = 0; i < set.items.size(); ++i) {
      const std::string& words = set.items[i].words;
      seconds += static_cast<double>(set.items[i].samples.size()) / 16000;
      rawCold.add(words, set.rawCold[i]);
      for (std::size_t c = 0; c < options.size(); ++c) rawWarm[c].add(words, set.rawWarm[c][i]);
      // A dictation that failed is scored as an empty reading, so it counts against the set
      // instead of dropping out of the rate.
      cold.add(words, set.cold[i].ok ? set.cold[i].final : "");
      warm.add(words, set.warm[i].ok ? set.warm[i].final : "");
      for (const Dictated* d : {&set.cold[i], &set.warm[i]}) {
        // Counted before the check for failure: ten items give "of 20", and a failed dictation
        // lowers the first number but not the second. Finish times come from successful dictations
        // only.
        ++dictations;
        if (!d->ok) continue;
        finishes.push_back(d->finishMs);
        if (d->inserted == d->final) ++insertedFinal;
      }
    }
    // Starting at 1 caps the best rate at 100 %, even where inserted words push each reader above
    // it. Candidates that need the whole utterance are left out, because a dictation has to read
    // the audio as it comes.
    double best = 1;
    for (std::size_t c = 0; c < options.size(); ++c) {
      if (!options[c].wholeUtterance) best = std::min(best, rawWarm[c].rate());
    }
    // With no successful dictation there is no largest element to dereference, so 0 stands in.
    const double slowest =
        finishes.empty() ? 0 : *std::max_element(finishes.begin(), finishes.end());
    // Both plain raw columns use candidate 0, so they differ only in whether the decoder is kept
    // between files. The last two columns are fractions of the deadline: above 1 means it was
    // missed.
    std::printf(
        "| %s | %zu | %.0f s | %.1f %% | %.1f %% | %.2f | %.1f %% | %.1f %% | %.1f %% | %.2f | "
        "%.2f | "
        "%d of %d | %.2f | %.2f |\n",
        set.name.c_str(), set.items.size(), seconds, 100 * rawCold.rate(), 100 * cold.rate(),
        ratioTo(rawCold.rate(), cold.rate()), 100 * rawWarm[0].rate(), 100 * best,
        100 * warm.rate(), ratioTo(rawWarm[0].rate(), warm.rate()), ratioTo(best, warm.rate()),
        insertedFinal, dictations, median(finishes) / deadlineMs, slowest / deadlineMs);
  }
}

}  // namespace

void compareRealSpeech(const RealSpeechOptions& options, const fs::path& folder) {
  const Recordings recordings(loadRecordings(options), options.jobs);
  // The indices below are taken modulo the number of recordings, which must therefore not be zero.
  if (recordings.size() == 0) throw std::runtime_error("no recordings in the list");
  std::vector<SetReading> sets;

  // The recordings one by one, spread evenly over the list.
  const std::size_t files = options.files > 0
                                ? std::min<std::size_t>(options.files, recordings.size())
                                : recordings.size();
  SetReading one{.name = "recordings"};
  for (std::size_t k = 0; k < files; ++k) {
    // With 10 recordings and 3 files this picks 0, 3 and 6. As `files` is no larger than the list,
    // the indices are distinct and stay inside it.
    const std::size_t i = k * recordings.size() / files;
    const fs::path wav = folder / ("recording" + std::to_string(k) + ".wav");
    writeSpeechFile(wav, recordings.samples(i));
    one.items.push_back(
        {.wav = wav, .words = recordings.at(i).words, .samples = recordings.samples(i)});
  }
  sets.push_back(std::move(one));
  // Longer dictations, the recordings joined with the pauses between sentences.
  for (const double seconds : {5.0, 10.0, 20.0, 30.0, 60.0}) {
    SetReading joined{.name = "joined " + std::to_string(static_cast<int>(seconds)) + " s"};
    for (int k = 0; k < options.perLength; ++k) {
      // Moves the start along with both the count and the length, so that the sets do not all
      // begin with the same recordings. For 10 s and k = 2 it is 194 + 130 = 324, which in a list
      // of 100 is recording 24.
      const std::size_t first =
          (static_cast<std::size_t>(k) * 97 + static_cast<std::size_t>(seconds) * 13) %
          recordings.size();
      const fs::path wav = folder / ("joined" + std::to_string(static_cast<int>(seconds)) + "_" +
                                     std::to_string(k) + ".wav");
      // The seed depends only on length and count (1000, 1001 and so on for 10 s), so each
      // dictation keeps its own seed from run to run.
      joined.items.push_back(joinedItem(recordings, first, seconds,
                                        static_cast<std::uint64_t>(seconds * 100 + k), wav));
    }
    sets.push_back(std::move(joined));
  }

  // Cold dictations are independent of each other; a set's warm ones run in order. The longest
  // chains first, so that the jobs end together.
  const auto candidates = RawPocketsphinx::candidates();
  std::vector<std::function<void()>> tasks;
  for (std::size_t s = 0; s < sets.size(); ++s) {
    // The tasks keep references to this element, so `sets` must be complete before this loop and
    // must not grow until they have run.
    SetReading& set = sets[s];
    // The result vectors get their full size here, before a thread starts; growing them inside the
    // tasks would move slots other threads are writing to.
    set.rawCold.resize(set.items.size());
    set.rawWarm.assign(candidates.size(), std::vector<std::string>(set.items.size()));
    set.cold.resize(set.items.size());
    set.warm.resize(set.items.size());
    // One task for the whole set, because each warm reading depends on what the earlier ones left
    // behind, in the decoder or in the data folder. Split up, the order would be lost.
    tasks.push_back([&set, &candidates, s, &folder] {
      const fs::path home = folder / ("warm" + std::to_string(s));
      fs::create_directories(home);
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        // Made outside the loop over the items, so that one decoder hears the set from start to
        // end; line by line it is the counterpart of the shared `home` below.
        RawPocketsphinx raw(candidates[c]);
        for (std::size_t i = 0; i < set.items.size(); ++i) {
          set.rawWarm[c][i] = raw.decode(set.items[i].samples);
        }
      }
      for (std::size_t i = 0; i < set.items.size(); ++i) {
        set.warm[i] = dictate(set.items[i].wav, home);
      }
    });
  }
  for (std::size_t s = 0; s < sets.size(); ++s) {
    for (std::size_t i = 0; i < sets[s].items.size(); ++i) {
      // The indices are captured by value, since the loops have moved on by the time the task
      // runs.
      tasks.push_back([&set = sets[s], i, s, &candidates, &folder] {
        const fs::path home = folder / ("cold" + std::to_string(s) + "_" + std::to_string(i));
        fs::create_directories(home);
        // A temporary decoder, gone after this one reading, with the same options as the first
        // warm candidate so that the two columns can be compared.
        set.rawCold[i] = RawPocketsphinx(candidates[0]).decode(set.items[i].samples);
        set.cold[i] = dictate(set.items[i].wav, home);
        // Each cold folder serves a single dictation, so it can go as soon as the reading is
        // stored.
        fs::remove_all(home);
      });
    }
  }
  runTasks(tasks, options.jobs);
  printSets(sets);

  // The listing goes to stderr, which leaves the tables alone on stdout.
  if (options.verbose) {
    for (const SetReading& set : sets) {
      std::fprintf(stderr, "%s:\n", set.name.c_str());
      for (std::size_t i = 0; i < set.items.size(); ++i) {
        std::fprintf(
            stderr,
            "  %s\n    ref: %s\n    raw: %s\n    cold: %s (finish %.0f ms%s)\n    warm: %s "
            "(finish %.0f ms%s)\n",
            set.items[i].wav.filename().c_str(), set.items[i].words.c_str(), set.rawCold[i].c_str(),
            set.cold[i].final.c_str(), set.cold[i].finishMs, note(set.cold[i]).c_str(),
            set.warm[i].final.c_str(), set.warm[i].finishMs, note(set.warm[i]).c_str());
      }
    }
  }
}

// Each target is dictated twice, in a fresh folder and in one that has heard the other voices
// first. The other voices are made once, up front, and then only read by the tasks. Here
// `perLength` sets the number of targets.
void compareSpoiling(const RealSpeechOptions& options, const fs::path& folder) {
  const Recordings recordings(loadRecordings(options), options.jobs);
  DegradedSpeechMaker maker(folder);
  // Ten dictations of other voices: synthesised ones, clean and degraded, and the recorded
  // speaker made another voice (pitched down and through the telephone band).
  std::vector<fs::path> others;
  const std::vector<Degradation> degradations = {
      Degradation::clean,     Degradation::clean,  Degradation::noise10, Degradation::noise20,
      Degradation::telephone, Degradation::reverb, Degradation::quiet,   Degradation::clean};
  const std::vector<std::string> texts = {
      "please send the quarterly report to the whole team before the meeting tomorrow",
      "the weather has been unusually warm this week so the garden needs more water",
      "can you call the doctor and move my appointment to friday afternoon",
      "the train was late again this morning because of the heavy snow"};
  // Eight files from four texts: each text comes twice, under different degradations. Index 5, for
  // example, is the second text with reverb. With the two changed recordings below they make the
  // ten named in the table's heading.
  for (std::size_t i = 0; i < degradations.size(); ++i) {
    const SpokenText spoken{.text = texts[i % texts.size()],
                            .voice = speechSetVoices()[i % speechSetVoices().size()]};
    others.push_back(maker.make(spoken, degradations[i], "other" + std::to_string(i)));
  }
  for (int k = 0; k < 2; ++k) {
    const fs::path plain = folder / ("otherreal" + std::to_string(k) + ".wav");
    // Called for the file it writes; the returned item is not needed, as nothing scores these
    // dictations.
    joinedItem(recordings, 200 + 31 * static_cast<std::size_t>(k), 8, 900 + k, plain);
    const fs::path changed = folder / ("othervoice" + std::to_string(k) + ".wav");
    // The pitch effect counts in hundredths of a semitone, so the first voice drops by three
    // semitones and the second by five. The sinc effect then keeps the band from 300 to 3400 Hz,
    // and -R makes sox's random numbers repeat from run to run.
    const ProgramRun run = runProgram(
        "/usr/bin/sox",
        {"-R", plain.string(), changed.string(), "pitch", k ? "-500" : "-300", "sinc", "300-3400"},
        {}, std::chrono::minutes(1));
    if (run.status != 0) throw std::runtime_error("sox failed: " + run.error);
    others.push_back(changed);
  }

  struct Target {
    Item item;
    Dictated fresh, after;
  };
  // Full size from the start, because the tasks refer to the elements. There is at least one
  // target, even for a count of zero or less.
  std::vector<Target> targets(static_cast<std::size_t>(std::max(1, options.perLength)));
  std::vector<std::function<void()>> tasks;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    // Sentences, not the lists of single words many prompts are.
    targets[t].item = joinedItem(recordings, 17 + 59 * t, 11, 500 + t,
                                 folder / ("target" + std::to_string(t) + ".wav"), 5);
    // Both tasks of a target may run at once: they only read its item, and each writes a member of
    // its own.
    tasks.push_back([&target = targets[t], t, &folder] {
      const fs::path home = folder / ("fresh" + std::to_string(t));
      fs::create_directories(home);
      target.fresh = dictate(target.item.wav, home);
    });
    tasks.push_back([&target = targets[t], t, &folder, &others] {
      const fs::path home = folder / ("spoilt" + std::to_string(t));
      fs::create_directories(home);
      // These readings are thrown away; what counts is what they leave in `home`. They have to
      // come before the target and in the same task, or the folder would not yet have heard them.
      for (const fs::path& other : others) dictate(other, home);
      target.after = dictate(target.item.wav, home);
    });
  }
  runTasks(tasks, options.jobs);
  std::printf(
      "| dictation | words | fresh folder | after ten other voices | after / fresh |\n"
      "|---|---|---|---|---|\n");
  Tally fresh, after;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    Tally f, a;
    f.add(targets[t].item.words, targets[t].fresh.final);
    a.add(targets[t].item.words, targets[t].after.final);
    fresh.add(f);
    after.add(a);
    // A ratio above 1 means the target was read worse after the other voices than from a fresh
    // folder.
    std::printf("| %zu | %.0f | %.1f %% | %.1f %% | %.2f |\n", t, f.words, 100 * f.rate(),
                100 * a.rate(), ratioTo(f.rate(), a.rate()));
    if (options.verbose) {
      std::fprintf(stderr, "  ref: %s\n  fresh: %s\n  after: %s\n", targets[t].item.words.c_str(),
                   targets[t].fresh.final.c_str(), targets[t].after.final.c_str());
    }
  }
  std::printf("| all | %.0f | %.1f %% | %.1f %% | %.2f |\n", fresh.words, 100 * fresh.rate(),
              100 * after.rate(), ratioTo(fresh.rate(), after.rate()));
}

void compareRealMeeting(const fs::path& folder) {
  const Recordings recordings(recordedPrompts(), 4);
  DegradedSpeechMaker maker(folder);
  const std::vector<std::string> texts = {
      "please send the quarterly report to the whole team before the meeting tomorrow",
      "the weather has been unusually warm this week so the garden needs more water",
      "we should finish the budget review before the end of the month",
      "can you call the doctor and move my appointment to friday afternoon",
      "i will pick up the children from school at half past three today",
      "the new office is on the second floor next to the conference room",
      "remember to buy milk bread and eggs on the way home tonight",
      "our customers want faster delivery and better prices this year"};
  // Turns taken: the recorded speaker on the one track, a synthesised voice on the other, the
  // other track quiet meanwhile.
  std::map<MeetingTrack, std::vector<float>> tracks{{MeetingTrack::me, {}},
                                                    {MeetingTrack::them, {}}};
  std::map<MeetingTrack, std::string> references;
  // Each turn lengthens both tracks by the same amount, so the length of one is enough to tell
  // when five minutes are reached.
  for (std::size_t turn = 0; static_cast<double>(tracks[MeetingTrack::me].size()) < 300 * 16000;
       ++turn) {
    const bool real = turn % 2 == 0;
    const MeetingTrack track = real ? MeetingTrack::me : MeetingTrack::them;
    std::vector<float> speech;
    std::string words;
    if (real) {
      const Item item = joinedItem(recordings, turn * 23, 7, 700 + turn,
                                   folder / ("turn" + std::to_string(turn) + ".wav"));
      speech = item.samples;
      words = item.words;
    } else {
      // Synthesised turns are the odd ones, so halving gives 0, 1, 2 for turns 1, 3, 5 and goes
      // through all the texts. Taking the turn itself modulo eight would reach only every other
      // text.
      const SpokenText spoken{.text = texts[(turn / 2) % texts.size()],
                              .voice = {"cmu_us_rms", 1.0}};
      speech = maker.speak(spoken, false);
      words = spoken.text;
    }
    // The pause goes round 0.4, 0.7 and 1.0 s with the turn.
    const std::size_t pause = static_cast<std::size_t>(16000 * (0.4 + 0.3 * (turn % 3)));
    for (auto& [each, samples] : tracks) {
      if (each == track) {
        samples.insert(samples.end(), speech.begin(), speech.end());
      } else {
        // Silence exactly as long as the speech keeps the two tracks aligned in time.
        samples.insert(samples.end(), speech.size(), 0.0f);
      }
      samples.insert(samples.end(), pause, 0.0f);
    }
    // The space keeps the last word of one turn apart from the first of the next.
    references[track] += words + " ";
  }
  ChunkCutter cutter = ChunkCutter::livePieces({MeetingTrack::me, MeetingTrack::them});
  std::vector<MeetingChunk> chunks;
  for (auto& [track, samples] : tracks) {
    for (MeetingChunk& chunk : cutter.append(samples, track)) chunks.push_back(std::move(chunk));
  }
  // What is left after the last cut comes out only here. Without it the end of the meeting would
  // be missing from the chunks but still be in the references, and count as errors for each
  // reader.
  if (auto last = cutter.flush()) chunks.push_back(std::move(*last));

  const auto candidates = RawPocketsphinx::candidates();
  const auto names = RawPocketsphinx::candidateNames();
  std::vector<Tally> raw(candidates.size());
  Tally product;
  // Each track and each reader on a thread of its own: they read the same chunks independently.
  const std::vector<MeetingTrack> both = {MeetingTrack::me, MeetingTrack::them};
  // Indexed by track, then by candidate; each task appends to one string only.
  std::vector<std::vector<std::string>> rawTexts(both.size(),
                                                 std::vector<std::string>(candidates.size()));
  std::vector<std::string> chunkTexts(both.size());
  std::vector<std::function<void()>> tasks;
  for (std::size_t t = 0; t < both.size(); ++t) {
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      // The indices are copied because they change while tasks are being queued; the rest is
      // captured by reference and outlives runTasks.
      tasks.push_back([&, t, c] {
        // One decoder for all chunks of a track, in order, so it carries over what it has adapted
        // to, as in the warm readings.
        RawPocketsphinx reader(candidates[c]);
        for (const MeetingChunk& chunk : chunks) {
          rawTexts[t][c] += reader.decode(chunk.tracks.at(both[t])) + " ";
        }
      });
    }
    tasks.push_back([&, t] {
      EnglishChunkRecognizer recognizer("en-US");
      // Each track is named as an audio source of its own, since the two carry different speakers.
      recognizer.useAudioSource(std::string("meeting ") + std::string(toString(both[t])));
      for (const MeetingChunk& chunk : chunks) {
        for (const TimedWord& word : recognizer.recognize(chunk.tracks.at(both[t]))) {
          chunkTexts[t] += word.text + " ";
        }
      }
    });
  }
  // As many threads as tasks, which for n candidates is 2 × (n + 1), so no reader waits for
  // another to end.
  runTasks(tasks, static_cast<int>(tasks.size()));
  for (std::size_t t = 0; t < both.size(); ++t) {
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      // Both tracks go into one tally, so a reader's row covers the whole meeting.
      raw[c].add(references[both[t]], rawTexts[t][c]);
    }
    product.add(references[both[t]], chunkTexts[t]);
  }
  // Unlike the best in printSets, this one includes the candidates that take whole utterances,
  // because a chunk is complete before it is read.
  double best = 1;
  std::printf("| reader | words wrong |\n|---|---|\n");
  // The lowest rate among the whole-utterance candidates alone. Like `best` it starts at 1 and so
  // never exceeds 100 %.
  double whole = 1;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    best = std::min(best, raw[i].rate());
    if (candidates[i].wholeUtterance) whole = std::min(whole, raw[i].rate());
    std::printf("| %s | %.1f %% |\n", names[i].c_str(), 100 * raw[i].rate());
  }
  // A chunk is finished audio, read whole: the raw decoder given the chunks whole is its
  // yardstick.
  std::printf(
      "| chunk recogniser | %.1f %% |\n\n%.0f s, two tracks (recorded speech and %s), %zu "
      "chunks, %.0f words; chunk / raw whole = %.2f, chunk / best raw = %.2f\n",
      100 * product.rate(), static_cast<double>(tracks[MeetingTrack::me].size()) / 16000,
      "cmu_us_rms", chunks.size(), product.words, ratioTo(whole, product.rate()),
      ratioTo(best, product.rate()));
}

}  // namespace nelva::comparison

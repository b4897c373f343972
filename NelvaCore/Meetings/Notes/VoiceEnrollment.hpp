#pragma once

// Enrolling the owner's voice from takes read aloud: judging a take's audio (too quiet, too
// short), telling whether a take being recorded may end, cutting the silence around it, and
// combining the takes' embeddings into one voiceprint while naming the takes that disagree with
// the others. The embeddings come from the speaker model; the voiceprint is what
// VoiceMemory::enrollOwner stores. Audio is 16 kHz mono 32-bit float.
//
//   if (auto problem = VoiceEnrollment::check(take)) askAgain(*problem);
//   auto clip = VoiceEnrollment::trimmed(take);                 // speech plus 0.2 s each side
//   if (auto print = VoiceEnrollment::voiceprint(embeddings); print && !print->embedding.empty())
//     memory.enrollOwner(print->embedding, embeddings.size());
//
// Speech is judged per frame of 480 samples (30 ms) against the take's own quiet level: three
// times the level at the fifth of the sorted frame levels, between 0.006 and 0.03. Pure
// functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace nelva::VoiceEnrollment {

// What the owner reads, in this order.
inline constexpr std::array<std::string_view, 5> sentences{
    "আজকের meeting-এর notes আমি নিজেই রাখব, পরে সবাইকে পাঠিয়ে দেব।",
    "Please send the final report to the whole team by Thursday evening.",
    "কালকে সকালে client-এর সাথে call আছে, তার আগে deck-টা একবার দেখে নিও।",
    "The budget for March is a little higher than we planned last quarter.",
    "ঠিক আছে, আমি এটা দেখে তোমাকে দুপুরের মধ্যে জানাচ্ছি।",
};

inline constexpr double minSpeech = 2.0;      // seconds of speech in an acceptable take
inline constexpr double endSilence = 1.2;     // seconds of silence after speech that end a take
inline constexpr double maxLength = 15.0;     // seconds after which a take ends in any case
inline constexpr float minAgreement = 0.45f;  // least similarity of a take to the others

enum class Problem { tooQuiet, tooShort };

struct Voiceprint {
  std::vector<float> embedding;    // unit length; empty when the takes disagree too much
  std::vector<std::int64_t> redo;  // takes to record again, ascending

  bool operator==(const Voiceprint&) const = default;
};

// One entry per whole frame of 480 samples (a shorter rest is ignored): whether it is speech.
// A frame whose level is not a number is quiet.
std::vector<bool> speechFrames(std::span<const float> samples);
// Speech frames × 480 / 16000.
double speechSeconds(std::span<const float> samples);
// tooQuiet below 0.3 s of speech, tooShort below minSpeech, else none.
std::optional<Problem> check(std::span<const float> samples);
// From 0.2 s before the first speech frame to 0.2 s after the last, inside the take; the take
// unchanged when it holds no speech.
std::vector<float> trimmed(std::span<const float> samples);
// True at maxLength, or once there is enough speech followed by endSilence of quiet frames.
bool finished(std::span<const float> samples);
// None without takes, or when their lengths differ or are 0. With three or more takes, a take
// scoring below minAgreement against the mean of the others is to be redone; the voiceprint is
// the normalised mean of the other takes when more than half are kept, else empty with every
// take to be redone.
std::optional<Voiceprint> voiceprint(const std::vector<std::vector<float>>& takes);

}  // namespace nelva::VoiceEnrollment

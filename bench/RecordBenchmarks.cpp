// The meeting record is saved whole after every processed chunk, so its encoding and decoding
// run many times per meeting. Measured on a two-hour meeting: 1500 transcript lines, 240 chunks
// of notes, two finished notes versions, three 256-value voice embeddings and caption turns.

#include <benchmark/benchmark.h>

#include <string>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace {

using namespace nelva;

NoteItem item(NoteKind kind, double time) {
  return NoteItem{.id = makeUUID(),
                  .kind = kind,
                  .text = "Rahim will send the revised quote to the client by Friday",
                  .owner = "Rahim",
                  .due = "Friday",
                  .time = time};
}

MeetingRecord twoHourMeeting() {
  MeetingRecord record{.id = makeUUID(),
                       .title = "Quarterly planning with the Dhaka team",
                       .startedAt = *Date::fromISO8601("2026-03-05T10:00:00Z"),
                       .template_ = MeetingTemplate::clientCall,
                       .notesLanguage = NotesLanguage::banglish};
  record.duration = 7200;
  record.status = MeetingStatus::ready;
  record.tracks = {MeetingTrack::me, MeetingTrack::them};
  for (int i = 0; i < 1500; ++i) {
    const MeetingTrack track = i % 2 ? MeetingTrack::them : MeetingTrack::me;
    record.lines.push_back(TranscriptLine::make(
        {.id = makeUUID(),
         .chunk = i / 6,
         .track = track,
         .start = i * 4.8,
         .end = i * 4.8 + 4.2,
         .speaker = i % 3 ? std::nullopt : std::optional<std::string>("Speaker 2"),
         .language = i % 4 ? SpokenLanguage::bangla : SpokenLanguage::english,
         .text = "আমরা next week-এ client-এর সাথে pricing নিয়ে আবার বসব, ঠিক আছে?"}));
  }
  for (int chunk = 0; chunk < 240; ++chunk) {
    record.chunkNotes.push_back(
        {.chunk = chunk,
         .start = chunk * 30.0,
         .end = chunk * 30.0 + 30,
         .items = {item(NoteKind::summary, chunk * 30.0), item(NoteKind::action, chunk * 30.0 + 10),
                   item(NoteKind::question, chunk * 30.0 + 20)},
         .ms = 850});
    record.processedChunks.push_back(chunk);
    record.stats.transcribeMs.push_back(1800);
    record.stats.chunkNotesMs.push_back(850);
  }
  MeetingNotes notes{.title = "Quarterly planning",
                     .language = NotesLanguage::english,
                     .template_ = MeetingTemplate::clientCall,
                     .model = "qwen3:8b",
                     .mergeMs = 5200,
                     .createdAt = *Date::fromISO8601("2026-03-05T12:05:00Z")};
  for (int i = 0; i < 12; ++i) {
    notes.summary.push_back(item(NoteKind::summary, i * 600.0));
    notes.actions.push_back(item(NoteKind::action, i * 600.0 + 60));
  }
  record.notes = {notes, notes};
  record.notes[1].language = NotesLanguage::bangla;
  record.speakerNames = {{"Speaker 2", "Anna"}, {"Me", "Rahim"}};
  std::map<std::string, std::vector<float>> embeddings;
  for (const char* label : {"Me", "Speaker 2", "Speaker 3"}) {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = 0.0625f * static_cast<float>(i % 17) - 0.5f;
    embeddings[label] = values;
  }
  record.speakerEmbeddings = embeddings;
  std::vector<CaptionTurn> turns;
  for (int i = 0; i < 400; ++i) {
    turns.push_back({.start = i * 18.0,
                     .end = i * 18.0 + 12,
                     .name = "Anna Karim",
                     .platform = MeetingPlatform::googleMeet});
  }
  record.captionTurns = turns;
  return record;
}

void BM_EncodeMeetingFile(benchmark::State& state) {
  const MeetingRecord record = twoHourMeeting();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = JsonFields::pretty(Json(record));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["fileKiB"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeMeetingFile)->Unit(benchmark::kMillisecond);

void BM_DecodeMeetingFile(benchmark::State& state) {
  const std::string text = JsonFields::pretty(Json(twoHourMeeting()));
  for (auto _ : state) {
    MeetingRecord record = JsonFields::parseObject(text).get<MeetingRecord>();
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeMeetingFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

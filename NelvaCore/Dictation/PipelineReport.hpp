#pragma once

// The report of one finished dictation: its language, its texts at every stage and where the
// time went, in milliseconds measured on the monotonic clock (fractions kept). The phone service
// reads its final timings from it, and the host may store or relay it as JSON, so the JSON form
// is fixed: all twelve keys, named like the fields, written in field order and all required when
// read (unknown keys are ignored).
//
//   PipelineReport report = pipeline.finish();
//   std::string text = compactJSON(report);      // {"language":"bangla","live":"...",...}
//   auto back = JsonFields::parse(text).get<PipelineReport>();   // JsonDecodingError if short
//
// A plain value.

#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

struct PipelineReport {
  // Set when the dictation begins and again by each language switch.
  SpokenLanguage language = SpokenLanguage::english;
  // The live engine's final segments in order, empty ones left out, joined by single spaces.
  std::string live;
  // One second-pass reading per completed second-pass batch.
  std::vector<std::string> secondPass;
  // The text before post-processing.
  std::string merged;
  // `merged` after post-processing.
  std::string final;
  // Second-pass sentence results collected at finish (0 without the Bangla second pass).
  int sentences = 0;
  // Every sentence result exists, is cleaned and went through the language-model merge.
  bool llmUsed = false;
  // From the start of finish until the report is complete.
  double finishMs = 0;
  // From the start of finish until every live engine finished and every reader drained.
  double flushMs = 0;
  // Waiting for the sentence finalizer at finish (Bangla with the second pass only).
  double secondPassWaitMs = 0;
  // One batch recognition time per completed second-pass batch.
  std::vector<double> indicMs;
  // One merge time per batch that completed the language-model merge.
  std::vector<double> llmMs;

  bool operator==(const PipelineReport&) const = default;
};

// Writes all twelve keys; a time that is not finite is a JsonEncodingError naming its key.
void to_json(Json& json, const PipelineReport& report);
// Requires all twelve keys in their forms; a missing key or a value of another form is a
// JsonDecodingError naming the key.
void from_json(const Json& json, PipelineReport& report);

// The compact JSON text of the report with its keys in field order (a Json object itself keeps
// its keys sorted). Throws JsonEncodingError as to_json does.
std::string compactJSON(const PipelineReport& report);

}  // namespace nelva

/*
 * Converts note items and the per-chunk groups that hold them to and from JSON, and hashes an item
 * for unordered containers. A chunk's items pass through the item conversions, so one item that
 * fails makes the whole chunk fail. Every conversion works on a local value and assigns it last,
 * so a failure leaves the target as it was.
 */
#include "NelvaCore/Meetings/Records/NoteItem.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordHash.hpp"

namespace nelva {

void to_json(Json& json, const NoteItem& item) {
  Json out = Json::object();
  JsonFields::set<JsonForms::UUIDText>(out, "id", item.id);
  out["kind"] = item.kind;
  out["text"] = item.text;
  JsonFields::setOptional(out, "owner", item.owner);
  JsonFields::setOptional(out, "due", item.due);
  // The check runs only when a time is present; an item without one gets no "time" key, unlike an
  // item at 0 seconds.
  if (item.time) out["time"] = JsonFields::finiteNumber(*item.time, "time");
  out["done"] = item.done;
  json = std::move(out);
}

void from_json(const Json& json, NoteItem& item) {
  NoteItem decoded;
  decoded.id = JsonFields::required<JsonForms::UUIDText>(json, "id");
  decoded.kind = JsonFields::required<NoteKind>(json, "kind");
  decoded.text = JsonFields::required<std::string>(json, "text");
  decoded.owner = JsonFields::optional<std::string>(json, "owner");
  decoded.due = JsonFields::optional<std::string>(json, "due");
  decoded.time = JsonFields::optional<double>(json, "time");
  // Required like id, kind and text: an item lacking its done mark is rejected, not taken as open.
  decoded.done = JsonFields::required<bool>(json, "done");
  item = std::move(decoded);
}

void to_json(Json& json, const ChunkNotes& notes) {
  Json out = Json::object();
  out["chunk"] = notes.chunk;
  out["start"] = JsonFields::finiteNumber(notes.start, "start");
  out["end"] = JsonFields::finiteNumber(notes.end, "end");
  out["items"] = notes.items;
  out["ms"] = JsonFields::finiteNumber(notes.ms, "ms");
  json = std::move(out);
}

void from_json(const Json& json, ChunkNotes& notes) {
  ChunkNotes decoded;
  decoded.chunk = JsonFields::required<std::int64_t>(json, "chunk");
  decoded.start = JsonFields::required<double>(json, "start");
  decoded.end = JsonFields::required<double>(json, "end");
  // Must be present even for a chunk without notes, which is stored as an empty array.
  decoded.items = JsonFields::required<std::vector<NoteItem>>(json, "items");
  decoded.ms = JsonFields::required<double>(json, "ms");
  notes = std::move(decoded);
}

}  // namespace nelva

// Covers all seven fields, the done mark included, so changing any of them on an item already used
// as a key would make it unfindable. A field added to the item's equality may be left out here at
// the cost of collisions, but a field that equality ignores must not be hashed.
std::size_t std::hash<nelva::NoteItem>::operator()(const nelva::NoteItem& item) const noexcept {
  nelva::RecordHash hash;
  hash.add(item.id).add(item.kind).add(item.text).add(item.owner).add(item.due).add(item.time);
  hash.add(item.done);
  return hash.value();
}

/*
 * Converts the two status variants to JSON and back, and words the transcript pass as a sentence.
 * Writing visits the variant and wraps the values of its case with caseObject; reading asks
 * singleCase for the case name and then calls the matching factory. The names are spelled out in
 * both directions, so a new case has to be added to the writer, to the reader's list and to its
 * branches.
 */
#include "NelvaCore/Meetings/Records/RecordStatuses.hpp"

#include <utility>

#include "NelvaCore/Meetings/Records/RecordFields.hpp"

namespace nelva {

namespace {

// Joins several lambdas into one object whose call operators form an overload set, so std::visit
// picks the lambda by the type held. An alternative that no lambda accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Reads the values of the case found, naming the case in any error ("improved.changed").
template <class Read>
auto underCase(const RecordFields::SingleCase& found, Read read) {
  try {
    return read(*found.values);
  } catch (const JsonDecodingError& error) {
    throw error.under(found.name);
  }
}

// Wraps the value of a case that has just one, without a name of its own: 3 becomes {"_0": 3}.
Json unlabelled(Json value) {
  Json values = Json::object();
  values["_0"] = std::move(value);
  return values;
}

}  // namespace

std::string TranscriptPassStatus::line() const {
  auto lines = [](std::int64_t count) { return count == 1 ? " line" : " lines"; };
  return std::visit(
      Overloaded{
          [](const Improving&) { return std::string("Improving transcript\u2026"); },
          [&](const Improved& improved) {
            // Tested before the total, so a pass without changes reads the same whether or not the
            // total is known.
            if (improved.changed == 0) return std::string("Transcript checked: no changes");
            if (!improved.of) {
              return "Transcript improved after the meeting (" + std::to_string(improved.changed) +
                     lines(improved.changed) + " changed)";
            }
            // The noun agrees with the total here: 1 of 40 reads "1 of 40 lines changed", while 1
            // without a total reads "(1 line changed)".
            return "Transcript improved after the meeting: " + std::to_string(improved.changed) +
                   " of " + std::to_string(*improved.of) + lines(*improved.of) + " changed";
          },
          [](const Failed& failed) {
            return "Could not improve the transcript: " + failed.message;
          },
      },
      value);
}

void to_json(Json& json, const TranscriptPassStatus& status) {
  using S = TranscriptPassStatus;
  json = std::visit(Overloaded{
                        [](const S::Improving&) { return RecordFields::caseObject("improving"); },
                        [](const S::Improved& improved) {
                          Json values = Json::object();
                          values["changed"] = improved.changed;
                          JsonFields::setOptional(values, "of", improved.of);
                          return RecordFields::caseObject("improved", std::move(values));
                        },
                        [](const S::Failed& failed) {
                          return RecordFields::caseObject("failed", unlabelled(failed.message));
                        },
                    },
                    status.value);
}

// singleCase throws unless exactly one of the listed names is present, so the last branch can only
// be "failed". A name added to the list without its own branch would be read as that case.
void from_json(const Json& json, TranscriptPassStatus& status) {
  const auto found = RecordFields::singleCase(json, {"improving", "improved", "failed"});
  if (found.name == "improving") {
    status = TranscriptPassStatus::improving();
  } else if (found.name == "improved") {
    // The status is assigned only after both values have been read, so a decoding error leaves it
    // as it was.
    status = underCase(found, [](const Json& values) {
      return TranscriptPassStatus::improved(JsonFields::required<std::int64_t>(values, "changed"),
                                            JsonFields::optional<std::int64_t>(values, "of"));
    });
  } else {
    status = underCase(found, [](const Json& values) {
      return TranscriptPassStatus::failed(JsonFields::required<std::string>(values, "_0"));
    });
  }
}

// Applied and Failed each carry one value under "_0"; the other cases write an empty inner object.
void to_json(Json& json, const MeetNamesStatus& status) {
  using S = MeetNamesStatus;
  json = std::visit(
      Overloaded{
          [](const S::Waiting&) { return RecordFields::caseObject("waiting"); },
          [](const S::Applied& applied) {
            return RecordFields::caseObject("applied", unlabelled(applied.count));
          },
          [](const S::NoTranscript&) { return RecordFields::caseObject("noTranscript"); },
          [](const S::NotYours&) { return RecordFields::caseObject("notYours"); },
          [](const S::Failed& failed) {
            return RecordFields::caseObject("failed", unlabelled(failed.message));
          },
      },
      status.value);
}

void from_json(const Json& json, MeetNamesStatus& status) {
  const auto found =
      RecordFields::singleCase(json, {"waiting", "applied", "noTranscript", "notYours", "failed"});
  // For the cases without values the inner object must be there, but its contents are not read.
  if (found.name == "waiting") {
    status = MeetNamesStatus::waiting();
  } else if (found.name == "applied") {
    status = underCase(found, [](const Json& values) {
      return MeetNamesStatus::applied(JsonFields::required<std::int64_t>(values, "_0"));
    });
  } else if (found.name == "noTranscript") {
    status = MeetNamesStatus::noTranscript();
  } else if (found.name == "notYours") {
    status = MeetNamesStatus::notYours();
  } else {
    // Only "failed" is left here, since singleCase has already refused an object with none of the
    // names.
    status = underCase(found, [](const Json& values) {
      return MeetNamesStatus::failed(JsonFields::required<std::string>(values, "_0"));
    });
  }
}

}  // namespace nelva

/*
 * Maps an account to and from JSON with the same two keys and the same date form in both
 * directions.
 */
#include "NelvaCore/Connectors/ConnectorAccount.hpp"

namespace nelva {

void to_json(Json& json, const ConnectorAccount& account) {
  json = Json::object();
  JsonFields::set<std::string>(json, "label", account.label);
  JsonFields::set<JsonForms::ReferenceDate>(json, "connectedAt", account.connectedAt);
}

void from_json(const Json& json, ConnectorAccount& account) {
  // Both members are read before the assignment, so a throw leaves `account` unchanged.
  account = ConnectorAccount{
      .label = JsonFields::required<std::string>(json, "label"),
      .connectedAt = JsonFields::required<JsonForms::ReferenceDate>(json, "connectedAt"),
  };
}

}  // namespace nelva

#include "NelvaCore/Connectors/ConnectorClient.hpp"

namespace nelva {

void to_json(Json& json, const ConnectorClient& client) {
  json = Json::object();
  JsonFields::set<std::string>(json, "clientID", client.clientID);
  JsonFields::setOptional(json, "clientSecret", client.clientSecret);
  JsonFields::setOptional(json, "tenant", client.tenant);
}

void from_json(const Json& json, ConnectorClient& client) {
  client = ConnectorClient{
      .clientID = JsonFields::required<std::string>(json, "clientID"),
      .clientSecret = JsonFields::optional<std::string>(json, "clientSecret"),
      .tenant = JsonFields::optional<std::string>(json, "tenant"),
  };
}

}  // namespace nelva

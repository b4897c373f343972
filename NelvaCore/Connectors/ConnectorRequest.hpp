#pragma once

// One web request as the connectors' request builders make it: method, address, headers, body
// and how long the transport may wait. Only a value: building one performs no input or output;
// the connector service sends it through its HTTP client.
//
//   ConnectorRequest request = ConnectorAPI::get(url, token, {{"Prefer",
//   "outlook.timezone=\"UTC\""}}); request.header("authorization");   // "Bearer <token>"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nelva {

struct ConnectorRequest {
  std::string method = "GET";
  std::string url;
  // In the order they are sent; names are unique without regard to case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How long the request may wait for the server to connect or to send more of its answer.
  double timeoutSeconds = 60;

  bool operator==(const ConnectorRequest&) const = default;

  // The value of the header of that name, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Sets a header, replacing the value of one with the same name without regard to case.
  void setHeader(std::string name, std::string value);
};

}  // namespace nelva

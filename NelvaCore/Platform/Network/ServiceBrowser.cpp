#include "NelvaCore/Platform/Network/ServiceBrowser.hpp"

namespace nelva {

std::string NetworkEndpoint::description() const {
  std::string address = host + ":" + std::to_string(port);
  if (host.find(':') != std::string::npos) address = "[" + host + "]:" + std::to_string(port);
  if (!service) return address;
  return service->name + "." + service->type + "." + service->domain + " (" + address + ")";
}

std::optional<std::string> BrowseResult::txtValue(std::string_view key) const {
  if (!txt) return std::nullopt;
  for (const auto& [entryKey, value] : *txt) {
    if (entryKey == key) return value;
  }
  return std::nullopt;
}

}  // namespace nelva

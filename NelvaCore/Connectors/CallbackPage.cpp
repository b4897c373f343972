#include "NelvaCore/Connectors/CallbackPage.hpp"

namespace nelva {
namespace {

// The service's name as the user knows it.
const char* serviceName(ConnectorID id) {
  switch (id) {
    case ConnectorID::macCalendar: return "Calendar";
    case ConnectorID::googleCalendar: return "Google Calendar";
    case ConnectorID::outlookCalendar: return "Outlook Calendar";
    case ConnectorID::googleMeet: return "Google Meet";
    case ConnectorID::slack: return "Slack";
    case ConnectorID::gmail: return "Gmail";
    case ConnectorID::notion: return "Notion";
  }
  return "The service";
}

std::string document(const std::string& title, const std::string& heading,
                     const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\"><title>" +
         title +
         "</title><style>body{font-family:system-ui,sans-serif;max-width:32em;margin:4em "
         "auto;padding:0 1em;color:#222;line-height:1.5}h1{font-size:1.4em}</style></head>"
         "<body><h1>" +
         heading + "</h1><p>" + text + "</p></body></html>\n";
}

}  // namespace

std::string CallbackPage::html() const {
  const std::string name = connector ? serviceName(*connector) : "The service";
  switch (kind) {
    case Kind::connected:
      return document("Connected", name + " is connected",
                      "You can close this tab and go back to the app.");
    case Kind::failed:
      return document("Sign-in failed", name + " was not connected",
                      "Go back to the app to see what went wrong and try again.");
    case Kind::finishing: break;
  }
  return document("Almost done", "Finishing the sign-in",
                  "The app is completing the sign-in. You can close this tab and go back to it.");
}

}  // namespace nelva

#pragma once

// The fixed catalogue of the seven connectors: what the host shows for each (title, purpose, what
// it reads), what it is for (its role), how it signs in, which OAuth scopes it needs itself,
// which other connector one sign-in also connects, where its section of the setup guide is and
// the placeholder of its paste field. Every value is a pure function of the connector, safe from
// any thread; the providers of `auth` are built fresh on every call.
//
//   for (ConnectorID id : allValues<ConnectorID>()) show(title(id), purpose(id), reads(id));
//   if (auth(ConnectorID::gmail).kind == ConnectorAuth::Kind::oauth) { ... }
//   sharesSignIn(ConnectorID::googleCalendar);   // {googleMeet}
//   configKey(ConnectorID::slack);               // none: Slack takes a pasted token

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Connectors/ConnectorAuth.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

// What a connector gives a meeting: its calendar events, names on its speakers (Google Meet
// alone), or background items for its notes.
enum class ConnectorRole { calendar, names, context };

template <>
struct EnumTextTable<ConnectorRole> {
  static constexpr std::string_view name = "connector role";
  static constexpr std::array<EnumTextEntry<ConnectorRole>, 3> entries{
      {{ConnectorRole::calendar, "calendar"},
       {ConnectorRole::names, "names"},
       {ConnectorRole::context, "context"}}};
};

// The name in the host's connector list ("Google", "Outlook Calendar").
std::string_view title(ConnectorID id);
// What the connector does for the user, one sentence.
std::string_view purpose(ConnectorID id);
// What it reads and what it never does.
std::string_view reads(ConnectorID id);
// The anchor of its section in the setup guide; Google Calendar and Gmail share one.
std::string_view guideAnchor(ConnectorID id);
// The placeholder of the paste field of a pasted-token connector (Slack, Notion): the vendor's
// token prefix, "…", two spaces and the token kind in parentheses. None for the others.
std::optional<std::string_view> tokenHint(ConnectorID id);
ConnectorRole role(ConnectorID id);
// The key of the provider's client in the client table ("google", "microsoft"); none for a
// connector that does not use OAuth.
std::optional<std::string> configKey(ConnectorID id);
// The scopes this connector itself needs, in order; empty for connectors without OAuth. A
// stored token that lacks one of them is reported by the connector service.
const std::vector<std::string>& ownScopes(ConnectorID id);
// The other connectors one sign-in of this one also connects: Google Calendar and Google Meet
// name each other; every other list is empty (Gmail signs in on its own).
std::span<const ConnectorID> sharesSignIn(ConnectorID id);

}  // namespace nelva

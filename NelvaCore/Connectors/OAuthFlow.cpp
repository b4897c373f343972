/*
 * Builds the requests of an OAuth sign-in with PKCE and reads the answers; sending them and
 * opening the browser are left to the caller. authorizationURL starts the sign-in, code takes the
 * authorization code from the browser's callback, tokenRequest trades it, and parseToken reads
 * that answer as well as the one to refreshRequest. The state, redirect and PKCE values must be
 * the same ones through a whole sign-in, since later steps are checked against them.
 */
#include "NelvaCore/Connectors/OAuthFlow.hpp"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/PercentEncoding.hpp"

namespace nelva::OAuthFlow {
namespace {

std::string joined(const std::vector<std::string>& scopes) {
  std::string text;
  for (const auto& scope : scopes) {
    if (!text.empty()) text += ' ';
    text += scope;
  }
  return text;
}

// Characters that cannot stand in a URL reference as they are (RFC 3986).
bool isURLCharacter(unsigned char c) {
  // Taking an unsigned char puts bytes from 0x80 up in the upper range, so raw UTF-8 is refused.
  // "%" passes here; queryItems checks the escapes.
  if (c <= 0x20 || c >= 0x7F) return false;
  static constexpr std::string_view excluded = "\"<>\\^`{|}";
  return excluded.find(static_cast<char>(c)) == std::string_view::npos;
}

// The query items of a URL reference, decoded, the first of each name kept; none when the text
// is no URL reference (a character outside URLs, a second "#", or a broken escape).
std::optional<std::map<std::string, std::string>> queryItems(std::string_view target) {
  for (unsigned char c : target) {
    if (!isURLCharacter(c)) return std::nullopt;
  }
  const auto hash = target.find('#');
  if (hash != std::string_view::npos && target.find('#', hash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view beforeFragment = target.substr(0, hash);
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : target.substr(hash + 1);
  // The fragment gives no items, but a broken escape in it still refuses the whole target.
  if (fragment.find('%') != std::string_view::npos && !PercentEncoding::decode(fragment)) {
    return std::nullopt;
  }
  const auto question = beforeFragment.find('?');
  if (!PercentEncoding::decode(beforeFragment.substr(0, question))) return std::nullopt;
  std::map<std::string, std::string> items;
  if (question == std::string_view::npos) return items;
  std::string_view rest = beforeFragment.substr(question + 1);
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto equals = piece.find('=');
    const auto name = PercentEncoding::decode(piece.substr(0, equals));
    const auto value = equals == std::string_view::npos
                           ? std::optional<std::string>(std::string())
                           : PercentEncoding::decode(piece.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    // emplace leaves an earlier value in place. "a=1&&b&a=2" gives a = "1" and b = "", the empty
    // piece being passed over.
    if (!piece.empty()) items.emplace(*name, *value);
    // Leaving here is needed: with no "&" left, amp + 1 would wrap to 0 and the loop would never
    // end.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return items;
}

// A member of another type counts as missing, so a numeric access_token is handled like an absent
// one.
std::optional<std::string> textMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The lifetime in seconds: a number, or text that is a finite decimal number as a whole.
std::optional<double> lifetime(const Json& object) {
  const auto found = object.find("expires_in");
  if (found == object.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  double seconds = 0;
  // from_chars stops at the first character it cannot use, so "3600s" yields 3600 with the end
  // short of the text; comparing the end refuses it. It also reads "inf", hence the isfinite test.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(seconds)) {
    return std::nullopt;
  }
  return seconds;
}

}  // namespace

std::string authorizationURL(const OAuthProvider& provider, const std::string& clientID,
                             const std::string& redirect, const PKCE& pkce,
                             const std::string& state) {
  // The challenge goes through the browser; tokenRequest later sends the verifier it was made
  // from.
  std::vector<std::pair<std::string, std::string>> items = {
      {"response_type", "code"},
      {"client_id", clientID},
      {"redirect_uri", redirect},
      {"scope", joined(provider.scopes)},
      {"state", state},
      {"code_challenge", pkce.challenge()},
      {"code_challenge_method", pkce.method()},
  };
  for (const auto& [name, value] : provider.extra) items.emplace_back(name, value);

  // A query or fragment already in authorizeURL is cut off, so the first item can start with "?".
  std::string url = provider.authorizeURL.substr(0, provider.authorizeURL.find_first_of("?#"));
  char separator = '?';
  for (const auto& [name, value] : items) {
    url += separator;
    url += PercentEncoding::encodeQueryComponent(name);
    url += '=';
    url += PercentEncoding::encodeQueryComponent(value);
    separator = '&';
  }
  return url;
}

std::string code(std::string_view callbackTarget, const std::string& state) {
  const auto items = queryItems(callbackTarget);
  if (!items) throw OAuthError::noCode();
  // An error is read before state and code, so a refused sign-in is reported as denied with the
  // provider's description, or the bare error code when there is none.
  if (const auto error = items->find("error"); error != items->end()) {
    const auto description = items->find("error_description");
    throw OAuthError::denied(description != items->end() ? description->second : error->second);
  }
  const auto given = items->find("state");
  // The state ties the callback to the sign-in that sent it, so a missing one counts as a mismatch
  // and the code is not looked at.
  if (given == items->end() || given->second != state) throw OAuthError::stateMismatch();
  const auto found = items->find("code");
  if (found == items->end() || found->second.empty()) throw OAuthError::noCode();
  return found->second;
}

HTTPRequest tokenRequest(const OAuthProvider& provider, const ConnectorClient& client,
                         const std::string& code, const std::string& redirect, const PKCE& pkce) {
  std::map<std::string, std::string> fields = {
      {"grant_type", "authorization_code"}, {"code", code},
      {"client_id", client.clientID},       {"redirect_uri", redirect},
      {"code_verifier", pkce.verifier()},
  };
  // An empty secret counts as none, so a public client sends no client_secret field.
  if (client.clientSecret && !client.clientSecret->empty()) {
    fields["client_secret"] = *client.clientSecret;
  }
  return form(provider.tokenURL, fields);
}

HTTPRequest refreshRequest(const OAuthProvider& provider, const ConnectorClient& client,
                           const std::string& refreshToken) {
  std::map<std::string, std::string> fields = {
      {"grant_type", "refresh_token"},
      {"refresh_token", refreshToken},
      {"client_id", client.clientID},
  };
  // Microsoft hands out a token for the scopes of the refresh request, so they are named again.
  if (provider.configKey == "microsoft") fields["scope"] = joined(provider.scopes);
  if (client.clientSecret && !client.clientSecret->empty()) {
    fields["client_secret"] = *client.clientSecret;
  }
  return form(provider.tokenURL, fields);
}

std::optional<HTTPRequest> revokeRequest(const OAuthProvider& provider, const OAuthToken& token) {
  if (!provider.revokeURL) return std::nullopt;
  // Revoking the refresh token ends the whole grant, access tokens included.
  return form(*provider.revokeURL, {{"token", token.refreshToken.value_or(token.accessToken)}});
}

HTTPRequest form(const std::string& url, const std::map<std::string, std::string>& fields) {
  return HTTPRequest{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = formEncode(fields),
      .timeoutSeconds = 60,
  };
}

// The map orders the fields by name: b = 2 and a = 1 give "a=1&b=2". Values are encoded but names
// are not, so a name must need no escaping.
std::string formEncode(const std::map<std::string, std::string>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    body += PercentEncoding::encode(value);
  }
  return body;
}

OAuthToken parseToken(std::string_view body, Date now, const std::optional<OAuthToken>& keeping) {
  Json answer;
  try {
    answer = JsonFields::parse(body);
  } catch (const JsonDecodingError&) {
    throw OAuthError::badResponse("The token answer was not JSON.");
  }
  if (!answer.is_object()) throw OAuthError::badResponse("The token answer was not JSON.");
  // Read before the access token, so the provider's own reason reaches the user instead of the
  // missing-token message.
  if (const auto error = textMember(answer, "error")) {
    throw OAuthError::badResponse(textMember(answer, "error_description").value_or(*error));
  }
  const auto access = textMember(answer, "access_token");
  if (!access || access->empty()) {
    throw OAuthError::badResponse("The token answer had no access token.");
  }
  OAuthToken token{.accessToken = *access};
  // A lifetime of 3600 gives now + 3600; without a usable one expiresAt is not set here.
  if (const auto seconds = lifetime(answer)) token.expiresAt = now + *seconds;
  token.refreshToken = textMember(answer, "refresh_token");
  // A refresh answer may leave the refresh token out, which means the old one stays in use;
  // dropping it would end the renewals.
  if (!token.refreshToken && keeping) token.refreshToken = keeping->refreshToken;
  token.scope = textMember(answer, "scope");
  if (!token.scope && keeping) token.scope = keeping->scope;
  return token;
}

}  // namespace nelva::OAuthFlow

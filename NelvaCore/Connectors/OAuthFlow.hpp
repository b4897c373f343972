#pragma once

// The pure steps of an OAuth 2.0 sign-in with PKCE: the authorization URL, the code in the
// browser's redirect, the three form-encoded POST requests (code exchange, refresh, revoke) and
// the token answer. Nothing here opens a socket, a browser or the keychain; the caller sends the
// requests through its HTTPClient and hands every answer body to parseToken whatever the HTTP
// status, so that a provider's error object becomes a readable error. Pure functions, safe from
// any thread. None of them logs anything: codes, verifiers, tokens and client secrets pass
// through untouched.
//
//   std::string url = OAuthFlow::authorizationURL(provider, client.clientID, redirect, pkce,
//   state); std::string code = OAuthFlow::code(target, state);           // throws OAuthError auto
//   answer = http.send(OAuthFlow::tokenRequest(provider, client, code, redirect, pkce)); OAuthToken
//   token = OAuthFlow::parseToken(answer.body, Date::now());

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Connectors/ConnectorClient.hpp"
#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Connectors/OAuthProvider.hpp"
#include "NelvaCore/Connectors/OAuthToken.hpp"
#include "NelvaCore/Connectors/PKCE.hpp"
#include "NelvaCore/Foundation/Date.hpp"

namespace nelva::OAuthFlow {

// The authorization endpoint with, in this order, response_type, client_id, redirect_uri, scope
// (the scopes joined by spaces), state, code_challenge, code_challenge_method, then the
// provider's extra parameters by ascending name. Values are written as a URL query needs them:
// a space is %20, "&", "=", "+" and "#" are escaped, ":" and "/" stay as they are.
std::string authorizationURL(const OAuthProvider& provider, const std::string& clientID,
                             const std::string& redirect, const PKCE& pkce,
                             const std::string& state);

// The code of the redirect's request target ("/callback?code=...&state=..."). Throws, in this
// order of tests: noCode when the target is no URL reference; denied (with error_description,
// else error) when the query has "error"; stateMismatch when "state" is missing or differs;
// noCode when "code" is missing or empty. The first item of a name wins.
std::string code(std::string_view callbackTarget, const std::string& state);

// POST to the token endpoint: grant_type "authorization_code", code, client_id, redirect_uri,
// code_verifier, and client_secret when the client has a non-empty one.
HTTPRequest tokenRequest(const OAuthProvider& provider, const ConnectorClient& client,
                         const std::string& code, const std::string& redirect, const PKCE& pkce);
// POST to the token endpoint: grant_type "refresh_token", refresh_token, client_id, scope for
// Microsoft only, and client_secret when non-empty.
HTTPRequest refreshRequest(const OAuthProvider& provider, const ConnectorClient& client,
                           const std::string& refreshToken);
// POST of "token" (the refresh token, else the access token) to the revocation endpoint; none
// when the provider has none.
std::optional<HTTPRequest> revokeRequest(const OAuthProvider& provider, const OAuthToken& token);

// A POST with a form body, "Content-Type: application/x-www-form-urlencoded" and a 60 s limit.
HTTPRequest form(const std::string& url, const std::map<std::string, std::string>& fields);
// name=value pairs by ascending name joined by "&"; every byte of a value that is not an ASCII
// letter or digit or one of "-._~" is written as "%" and two upper-case hex digits.
std::string formEncode(const std::map<std::string, std::string>& fields);

// The token of an answer body. Throws OAuthError::badResponse with "The token answer was not
// JSON." (no JSON object), the provider's error_description or error text, or "The token answer
// had no access token.". expires_in (a number, or text that reads as one) sets expiresAt from
// now; refresh_token and scope fall back to those of the token being refreshed.
OAuthToken parseToken(std::string_view body, Date now,
                      const std::optional<OAuthToken>& keeping = std::nullopt);

}  // namespace nelva::OAuthFlow

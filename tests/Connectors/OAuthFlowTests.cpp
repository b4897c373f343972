/*
 * Follows an OAuth sign-in through its steps without a browser or a network: build the
 * authorization URL, read the code from the callback, form the token, refresh and revoke requests,
 * and parse the token answer. OAuthProvider supplies endpoints, scopes and extra query items, and
 * the OAuthFlow functions turn them into text. OAuthToken holds the outcome and tells whether it
 * is due for refresh and which scopes it covers. Redirect and PKCE verifier have to match between
 * authorization and code exchange, so the tests share one of each. Failures are thrown as
 * OAuthError and compared by value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Connectors/OAuthFlow.hpp"

namespace nelva {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// This appears below in two forms: with its colons and slashes readable in the authorization URL,
// and fully escaped in the form body of the code exchange.
const std::string redirect = "http://127.0.0.1:49152/callback";
// The verifier itself goes out with the code exchange. The authorization URL carries its S256
// challenge, the base64url form of its SHA-256 hash, so the two expected strings differ.
const PKCE pkce("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");

TEST(OAuthAuthorizationURL, GoogleCarriesTheSevenItemsThenItsThreeExtrasInOrder) {
  const auto provider = OAuthProvider::google(OAuthProvider::googleSignInScopes());
  // The whole string is compared, so the order of the items counts, with the provider's extras
  // after the seven common ones. Scopes are joined by %20 into a single value.
  EXPECT_EQ(OAuthFlow::authorizationURL(provider, "123-abc.apps.googleusercontent.com", redirect,
                                        pkce, "st4te"),
            "https://accounts.google.com/o/oauth2/v2/auth?response_type=code"
            "&client_id=123-abc.apps.googleusercontent.com"
            "&redirect_uri=http://127.0.0.1:49152/callback"
            "&scope=https://www.googleapis.com/auth/calendar.events.readonly"
            "%20https://www.googleapis.com/auth/calendar.calendarlist.readonly"
            "%20https://www.googleapis.com/auth/directory.readonly"
            "%20https://www.googleapis.com/auth/contacts.readonly"
            "%20https://www.googleapis.com/auth/contacts.other.readonly"
            "%20https://www.googleapis.com/auth/meetings.space.readonly"
            "&state=st4te"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256"
            "&access_type=offline&include_granted_scopes=false&prompt=consent");
}

TEST(OAuthAuthorizationURL, MicrosoftCarriesTheSevenItemsAndSelectAccount) {
  const auto provider = OAuthProvider::microsoft(OAuthProvider::outlookScopes(), "common");
  // The tenant is a segment of the path. offline_access has to be among the scopes for Microsoft
  // to issue a refresh token.
  EXPECT_EQ(OAuthFlow::authorizationURL(provider, "cid", redirect, pkce, "s"),
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?response_type=code"
            "&client_id=cid&redirect_uri=http://127.0.0.1:49152/callback"
            "&scope=offline_access%20User.Read%20Calendars.Read&state=s"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256&prompt=select_account");
}

TEST(OAuthAuthorizationURL, ValuesThatWouldSplitTheQueryAreEscaped) {
  const auto provider = OAuthProvider::google({"a b"});
  const std::string url = OAuthFlow::authorizationURL(provider, "id&x=1+2#f", redirect, pkce, "s");
  // A raw & or # would end the value early, and + is often read as a space. The & at each end of
  // the searched text proves that the whole value was escaped as one item.
  EXPECT_NE(url.find("&client_id=id%26x%3D1%2B2%23f&"), std::string::npos) << url;
  EXPECT_NE(url.find("&scope=a%20b&"), std::string::npos) << url;
}

TEST(OAuthProvider, WithTenantRebasesOnlyMicrosoftOnANonEmptyTenant) {
  const auto outlook = OAuthProvider::microsoft(OAuthProvider::outlookScopes(), "common");
  // Both endpoints are rebuilt for the new tenant, while scopes and extras carry over.
  const auto contoso = outlook.with("contoso.onmicrosoft.com");
  EXPECT_EQ(contoso.authorizeURL,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
  EXPECT_EQ(contoso.tokenURL,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_EQ(contoso.scopes, outlook.scopes);
  EXPECT_EQ(contoso.extra, outlook.extra);
  EXPECT_FALSE(contoso.revokeURL.has_value());
  // An empty or absent tenant leaves the provider as it was, which avoids a URL with an empty path
  // segment.
  EXPECT_EQ(outlook.with(""), outlook);
  EXPECT_EQ(outlook.with(std::nullopt), outlook);
  const auto google = OAuthProvider::google(OAuthProvider::gmailScopes());
  EXPECT_EQ(google.with("contoso"), google);
}

TEST(OAuthProvider, GoogleSignInIsTheCalendarScopesThenMeet) {
  // Deriving the expectation from the calendar list ties the two together: a scope added there
  // must also show up in the sign-in, and the count of 6 below then has to change too.
  std::vector<std::string> expected = OAuthProvider::googleCalendarScopes();
  expected.push_back("https://www.googleapis.com/auth/meetings.space.readonly");
  EXPECT_EQ(OAuthProvider::googleSignInScopes(), expected);
  EXPECT_EQ(OAuthProvider::googleSignInScopes().size(), 6u);
  EXPECT_EQ(OAuthProvider::gmailScopes(),
            std::vector<std::string>{"https://www.googleapis.com/auth/gmail.readonly"});
}

// ---------------------------------------------------------------------------------------------

struct CallbackCase {
  const char* target;
  std::optional<OAuthError> error;  // none: the code below
  // Error cases leave this out, since it isn't read for them.
  const char* code = "";
};

TEST(OAuthCallback, ChecksInTheirOrder) {
  // An error item wins over everything, even a wrong state; then the state is compared, and the
  // code is looked at last. If an item is repeated the first one decides, so state=s1&state=s2
  // passes and the reverse doesn't. Values are percent-decoded, 4%2F0Ab to 4/0Ab, but a + stays a
  // +. A code that is absent, empty or badly escaped gives noCode, and so does a target with a raw
  // space, although it carries the right state and a code.
  const CallbackCase cases[] = {
      {"/callback?code=4%2F0Ab&state=s1", std::nullopt, "4/0Ab"},
      {"/callback?state=s1&code=a+b", std::nullopt, "a+b"},
      {"/callback?code=first&code=second&state=s1", std::nullopt, "first"},
      {"/callback?error=access_denied&code=c&state=s1", OAuthError::denied("access_denied")},
      {"/callback?error=access_denied&error_description=User%20said%20no&state=s1",
       OAuthError::denied("User said no")},
      {"/callback?error=x&state=wrong", OAuthError::denied("x")},
      {"/callback?code=c&state=s2", OAuthError::stateMismatch()},
      {"/callback?state=s1&state=s2&code=c", std::nullopt, "c"},
      {"/callback?state=s2&state=s1&code=c", OAuthError::stateMismatch()},
      {"/callback?code=c", OAuthError::stateMismatch()},
      {"/callback", OAuthError::stateMismatch()},
      {"/callback?state=s1&code=", OAuthError::noCode()},
      {"/callback?state=s1&code", OAuthError::noCode()},
      {"/callback?state=s1", OAuthError::noCode()},
      {"/callback?state=s1&code=a%zz", OAuthError::noCode()},
      {"/call back?state=s1&code=c", OAuthError::noCode()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    if (!c.error) {
      EXPECT_EQ(OAuthFlow::code(c.target, "s1"), c.code);
      continue;
    }
    try {
      OAuthFlow::code(c.target, "s1");
      // Reached when code returns normally. Without this line a missing exception would go
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const OAuthError& error) {
      EXPECT_EQ(error, *c.error);
    }
  }
}

TEST(OAuthError, DescriptionsAreTheUsersSentences) {
  // denied wraps its reason in a sentence, while badResponse passes its text through unchanged.
  EXPECT_STREQ(OAuthError::denied("access_denied").what(),
               "Sign-in was cancelled (access_denied).");
  EXPECT_EQ(OAuthError::badResponse("Bad Request").description(), "Bad Request");
  EXPECT_EQ(OAuthError::stateMismatch().description(),
            "The browser's answer did not match this sign-in.");
  EXPECT_EQ(OAuthError::noCode().description(), "The browser came back without a code.");
  EXPECT_EQ(OAuthError::notConnected().description(), "Not connected.");
  EXPECT_EQ(OAuthError::needsSetup().description(), "Needs a client ID in connectors.json.");
  // Equality covers the message as well as the kind of error. The callback and token tests depend
  // on this to tell one denied or badResponse from another.
  EXPECT_NE(OAuthError::denied("a"), OAuthError::denied("b"));
}

// ---------------------------------------------------------------------------------------------

TEST(OAuthForm, EscapesEveryByteOutsideTheUnreservedSet) {
  // Fields are sorted by name, so "u" comes before "v" despite the order given. Escaping works
  // byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9. A space becomes %20, not +.
  EXPECT_EQ(OAuthFlow::formEncode({{"v", "a b+c/d:e"}, {"u", "\xC3\xA9~-._"}}),
            "u=%C3%A9~-._&v=a%20b%2Bc%2Fd%3Ae");
  const auto request = OAuthFlow::form("https://example.test/token", {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://example.test/token");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body, "a=1&b=2");
  EXPECT_EQ(request.timeoutSeconds, 60);
}

TEST(OAuthRequests, CodeExchangeListsItsFieldsByName) {
  const auto google = OAuthProvider::google(OAuthProvider::gmailScopes());
  // The verifier sent here has to belong to the challenge in the authorization URL, and the
  // redirect must be the same one, or the server refuses the code.
  const auto request = OAuthFlow::tokenRequest(
      google, {.clientID = "cid", .clientSecret = "sec ret"}, "4/0A", redirect, pkce);
  EXPECT_EQ(request.url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(
      request.body,
      "client_id=cid&client_secret=sec%20ret&code=4%2F0A"
      "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
      "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback");
  // An empty secret is left out of the body altogether instead of being sent as an empty field.
  const auto noSecret =
      OAuthFlow::tokenRequest(google, {.clientID = "cid", .clientSecret = ""}, "c", redirect, pkce);
  EXPECT_EQ(noSecret.body.find("client_secret"), std::string::npos);
}

TEST(OAuthRequests, RefreshNamesTheScopesForMicrosoftOnly) {
  const auto outlook = OAuthProvider::microsoft(OAuthProvider::outlookScopes(), "common");
  // No secret is set for this client, so the body has no client_secret field at all.
  EXPECT_EQ(OAuthFlow::refreshRequest(outlook, {.clientID = "cid"}, "rt").body,
            "client_id=cid&grant_type=refresh_token&refresh_token=rt"
            "&scope=offline_access%20User.Read%20Calendars.Read");
  EXPECT_EQ(outlook.tokenURL, OAuthFlow::refreshRequest(outlook, {.clientID = "cid"}, "rt").url);
  const auto google = OAuthProvider::google(OAuthProvider::gmailScopes());
  EXPECT_EQ(OAuthFlow::refreshRequest(google, {.clientID = "cid", .clientSecret = "s"}, "rt").body,
            "client_id=cid&client_secret=s&grant_type=refresh_token&refresh_token=rt");
}

TEST(OAuthRequests, RevokePostsOnlyTheTokenWhereThereIsAnEndpoint) {
  const auto google = OAuthProvider::google(OAuthProvider::gmailScopes());
  // With both tokens at hand the refresh token is the one sent; the access token takes its place
  // when there is no other.
  const auto withRefresh =
      OAuthFlow::revokeRequest(google, {.accessToken = "at", .refreshToken = "rt"});
  ASSERT_TRUE(withRefresh.has_value());
  EXPECT_EQ(withRefresh->url, "https://oauth2.googleapis.com/revoke");
  EXPECT_EQ(withRefresh->body, "token=rt");
  EXPECT_EQ(OAuthFlow::revokeRequest(google, {.accessToken = "at"})->body, "token=at");
  const auto outlook = OAuthProvider::microsoft(OAuthProvider::outlookScopes(), "common");
  // The Microsoft provider has no revokeURL, so there is no request to send and the caller must
  // handle an empty result.
  EXPECT_FALSE(OAuthFlow::revokeRequest(outlook, {.accessToken = "at"}).has_value());
}

// ---------------------------------------------------------------------------------------------

const Date now{800000000};

TEST(OAuthTokenAnswer, ReadsAFirstSignIn) {
  // expires_in is a duration, so the token stores the moment now + 3599 instead. token_type has no
  // field in the token and is ignored.
  const auto token = OAuthFlow::parseToken(
      R"({"access_token":"ya29","expires_in":3599,"refresh_token":"1//r","scope":"a b","token_type":"Bearer"})",
      now);
  EXPECT_EQ(
      token,
      (OAuthToken{
          .accessToken = "ya29", .refreshToken = "1//r", .expiresAt = now + 3599, .scope = "a b"}));
}

TEST(OAuthTokenAnswer, RefreshKeepsWhatTheAnswerLeavesOut) {
  const OAuthToken old{.accessToken = "old", .refreshToken = "r", .scope = "s"};
  // A refresh answer may omit the refresh token and scope. They are taken from the old token when
  // it is passed in; losing the refresh token would force a new sign-in. Without the old token, as
  // in the second check, those fields stay empty.
  EXPECT_EQ(OAuthFlow::parseToken(R"({"access_token":"new"})", now, old),
            (OAuthToken{.accessToken = "new", .refreshToken = "r", .scope = "s"}));
  EXPECT_EQ(OAuthFlow::parseToken(R"({"access_token":"new"})", now),
            (OAuthToken{.accessToken = "new"}));
}

TEST(OAuthTokenAnswer, LifetimeAsTextOrNot) {
  struct Case {
    const char* expiresIn;
    std::optional<double> seconds;
  };
  // The raw strings include the JSON quotes, so these lifetimes arrive as text. The whole text
  // must be a finite number: a leading space, "nan" or a word gives no lifetime, and neither do
  // true and null.
  const Case cases[] = {{R"("3599")", 3599},         {R"("1.5")", 1.5},
                        {R"("soon")", std::nullopt}, {R"(" 60")", std::nullopt},
                        {R"("nan")", std::nullopt},  {"true", std::nullopt},
                        {"null", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    const auto token = OAuthFlow::parseToken(
        std::string(R"({"access_token":"a","expires_in":)") + c.expiresIn + "}", now);
    if (c.seconds) {
      EXPECT_EQ(token.expiresAt, now + *c.seconds);
    } else {
      // An unreadable lifetime doesn't fail the parse. The token just has no expiry and isn't due
      // for refresh, even 1e9 seconds later.
      EXPECT_FALSE(token.expiresAt.has_value());
      EXPECT_FALSE(token.needsRefresh(now + 1e9));
    }
  }
}

TEST(OAuthTokenAnswer, ErrorsCarryTheirMessages) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The error is checked before the access token, so the body that holds both still throws. The
  // description is preferred, but it must be text: with 7 in its place the error code is used. An
  // error that is itself an object isn't taken as a message, and the parse goes on to find no
  // access token. An array is valid JSON but is reported like text that isn't.
  const Case cases[] = {
      {"not json", "The token answer was not JSON."},
      {"[1,2]", "The token answer was not JSON."},
      {R"({"error":"invalid_grant","error_description":"Bad Request","access_token":"a"})",
       "Bad Request"},
      {R"({"error":"invalid_client"})", "invalid_client"},
      {R"({"error":"invalid_client","error_description":7})", "invalid_client"},
      {R"({"access_token":""})", "The token answer had no access token."},
      {R"({"access_token":5})", "The token answer had no access token."},
      {R"({"error":{"code":400},"token_type":"Bearer"})", "The token answer had no access token."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      OAuthFlow::parseToken(c.body, now);
      ADD_FAILURE() << "no error";
    } catch (const OAuthError& error) {
      EXPECT_EQ(error, OAuthError::badResponse(c.message));
    }
  }
}

TEST(OAuthToken, NeedsRefreshFromAMinuteBeforeExpiry) {
  // The margin is 60 seconds and includes its edge: expiry at now + 60 is due, at now + 61 it
  // isn't yet.
  const OAuthToken token{.accessToken = "a", .expiresAt = now + 60};
  EXPECT_TRUE(token.needsRefresh(now));
  EXPECT_FALSE(OAuthToken({.accessToken = "a", .expiresAt = now + 61}).needsRefresh(now));
  EXPECT_FALSE(OAuthToken({.accessToken = "a"}).needsRefresh(now));
}

TEST(OAuthToken, GrantsSplitsAtSpaces) {
  // The double space must not produce an empty scope or hide the second one. The order asked for
  // doesn't matter, and asking for nothing is granted.
  const OAuthToken token{.accessToken = "a", .scope = "one  two"};
  EXPECT_TRUE(token.grants({"one"}));
  EXPECT_TRUE(token.grants({"two", "one"}));
  EXPECT_FALSE(token.grants({"one", "three"}));
  EXPECT_TRUE(token.grants({}));
  // A token without a recorded scope grants whatever is asked, so true here means "not known to be
  // missing".
  EXPECT_TRUE(OAuthToken({.accessToken = "a"}).grants({"anything"}));
}

TEST(OAuthToken, JSONLeavesAbsentFieldsOutAndRequiresTheAccessToken) {
  const OAuthToken full{
      .accessToken = "a", .refreshToken = "r", .expiresAt = Date{86400}, .scope = "s"};
  // Keys are written in alphabetical order and the expiry as a plain number of seconds. Changing a
  // key name would make tokens stored in the old form unreadable or incomplete.
  EXPECT_EQ(Json(full).dump(),
            R"({"accessToken":"a","expiresAt":86400.0,"refreshToken":"r","scope":"s"})");
  EXPECT_EQ(Json(OAuthToken{.accessToken = "a"}).dump(), R"({"accessToken":"a"})");
  EXPECT_EQ(JsonFields::decode<OAuthToken>(Json(full)), full);
  // The other fields may be absent, but a token without its access token must fail to decode
  // instead of coming back empty.
  EXPECT_THROW(JsonFields::decode<OAuthToken>(Json::parse(R"({"refreshToken":"r"})")),
               JsonDecodingError);
}

}  // namespace
}  // namespace nelva

// The HTTP client against a real server on 127.0.0.1, and the token endpoint of a sign-in
// served the same way: the code exchange, the refresh and the provider's errors.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "NelvaCore/Connectors/OAuthFlow.hpp"
#include "NelvaCore/Connectors/URLSessionHTTPClient.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using Kind = URLSessionHTTPClient::TransportError::Kind;

std::optional<Kind> failureOf(URLSessionHTTPClient& http, const HTTPRequest& request,
                              std::stop_token stop = {}) {
  try {
    http.send(request, stop);
  } catch (const URLSessionHTTPClient::TransportError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(URLSessionHTTPClient, AnErrorStatusGivesItsBodyWithoutThrowing) {
  LoopbackHttpServer server;
  server.reply({.status = 404, .body = R"({"error":{"message":"no such event"}})"});
  URLSessionHTTPClient http;
  const auto answer = http.send({.method = "POST", .url = server.url() + "/events", .body = "x"});
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, R"({"error":{"message":"no such event"}})");
}

TEST(URLSessionHTTPClient, SendsTheRequestAsItIs) {
  LoopbackHttpServer server;
  server.reply({.status = 201, .body = "made"});
  URLSessionHTTPClient http;
  const auto request = OAuthFlow::form(server.url() + "/o/token", {{"a", "1 2"}, {"b", "+"}});
  const auto answer = http.send(request);
  EXPECT_EQ(answer, (HTTPResponse{.body = "made", .status = 201}));
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/o/token");
  EXPECT_EQ(received[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(received[0].body, "a=1%202&b=%2B");
}

TEST(URLSessionHTTPClient, AFileAddressGivesItsBytesAndStatusZero) {
  testing::TemporaryFolder folder;
  testing::writeFile(folder.path() / "answer.json", "{\"ok\":true}\n");
  URLSessionHTTPClient http;
  const auto answer = http.send({.url = "file://" + (folder.path() / "answer.json").string()});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.body, "{\"ok\":true}\n");
  EXPECT_EQ(failureOf(http, {.url = "file://" + (folder.path() / "missing").string()}),
            Kind::failed);
}

TEST(URLSessionHTTPClient, NoServerIsAConnectionFailure) {
  // A port that was just free: bound, learnt and closed again.
  int port = 0;
  {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  URLSessionHTTPClient http;
  EXPECT_EQ(failureOf(http, {.url = "http://127.0.0.1:" + std::to_string(port) + "/"}),
            Kind::cannotConnect);
  EXPECT_EQ(failureOf(http, {.url = "gopher://127.0.0.1/"}), Kind::failed);
  EXPECT_EQ(failureOf(http, {.url = "http://127.0.0.1/", .timeoutSeconds = 0}), Kind::failed);
  EXPECT_EQ(
      failureOf(http, {.url = "http://127.0.0.1/", .headers = {{"X-Injected", "a\r\nEvil: b"}}}),
      Kind::failed);
}

TEST(URLSessionHTTPClient, AStalledAnswerTimesOut) {
  LoopbackHttpServer server;
  server.reply({.body = "late", .delay = 8000ms});
  URLSessionHTTPClient http;
  const auto started = MonotonicClock::now();
  EXPECT_EQ(failureOf(http, {.method = "POST", .url = server.url(), .timeoutSeconds = 1}),
            Kind::timedOut);
  EXPECT_LT(MonotonicClock::now() - started, 6s);
}

TEST(URLSessionHTTPClient, AStopRequestEndsTheWait) {
  LoopbackHttpServer server;
  server.reply({.body = "late", .delay = 8000ms});
  URLSessionHTTPClient http;
  std::stop_source source;
  std::jthread stopper([&] {
    server.waitForRequests(1, 10s);
    source.request_stop();
  });
  const auto started = MonotonicClock::now();
  EXPECT_EQ(failureOf(http, {.method = "POST", .url = server.url()}, source.get_token()),
            Kind::cancelled);
  EXPECT_LT(MonotonicClock::now() - started, 6s);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(failureOf(http, {.url = server.url()}, stopped.get_token()), Kind::cancelled);
}

// ---------------------------------------------------------------------------------------------
// The token endpoint of a sign-in.

class TokenEndpoint : public ::testing::Test {
 protected:
  OAuthProvider provider() const {
    auto google = OAuthProvider::google(OAuthProvider::gmailScopes());
    google.tokenURL = server_.url() + "/token";
    return google;
  }
  LoopbackHttpServer server_;
  URLSessionHTTPClient http_;
  const ConnectorClient client_{.clientID = "cid.apps", .clientSecret = "s3cret"};
  const PKCE pkce_{PKCE::randomVerifier()};
  const Date now_{800000000};
};

TEST_F(TokenEndpoint, TheCodeExchangeGivesAToken) {
  server_.reply({.body = R"({"access_token":"ya29.a","expires_in":3599,"refresh_token":"1//r",
                             "scope":"https://www.googleapis.com/auth/gmail.readonly",
                             "token_type":"Bearer"})"});
  const std::string redirect = "http://127.0.0.1:40000/callback";
  const auto answer =
      http_.send(OAuthFlow::tokenRequest(provider(), client_, "4/0A", redirect, pkce_));
  EXPECT_EQ(answer.status, 200);
  const auto token = OAuthFlow::parseToken(answer.body, now_);
  EXPECT_EQ(token, (OAuthToken{.accessToken = "ya29.a",
                               .refreshToken = "1//r",
                               .expiresAt = now_ + 3599,
                               .scope = "https://www.googleapis.com/auth/gmail.readonly"}));
  EXPECT_TRUE(token.grants(OAuthProvider::gmailScopes()));
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/token");
  EXPECT_EQ(received[0].body, "client_id=cid.apps&client_secret=s3cret&code=4%2F0A&code_verifier=" +
                                  pkce_.verifier() +
                                  "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0."
                                  "0.1%3A40000%2Fcallback");
}

TEST_F(TokenEndpoint, ARefreshKeepsTheRefreshTokenAndScope) {
  server_.reply({.body = R"({"access_token":"ya29.b","expires_in":"3599"})"});
  const OAuthToken old{.accessToken = "ya29.a", .refreshToken = "1//r", .scope = "s"};
  const auto answer = http_.send(OAuthFlow::refreshRequest(provider(), client_, "1//r"));
  const auto token = OAuthFlow::parseToken(answer.body, now_, old);
  EXPECT_EQ(token, (OAuthToken{.accessToken = "ya29.b",
                               .refreshToken = "1//r",
                               .expiresAt = now_ + 3599,
                               .scope = "s"}));
  EXPECT_EQ(
      server_.requests().at(0).body,
      "client_id=cid.apps&client_secret=s3cret&grant_type=refresh_token&refresh_token=1%2F%2Fr");
}

TEST_F(TokenEndpoint, TheProvidersErrorsBecomeReadableErrors) {
  struct Case {
    int status;
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       "Token has been expired or revoked."},
      {401, R"({"error":"invalid_client"})", "invalid_client"},
      {502, "<html>Bad Gateway</html>", "The token answer was not JSON."},
      {200, R"({"token_type":"Bearer"})", "The token answer had no access token."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.reply({.status = c.status, .body = c.body});
    const auto answer = http_.send(OAuthFlow::refreshRequest(provider(), client_, "1//r"));
    EXPECT_EQ(answer.status, c.status);
    try {
      OAuthFlow::parseToken(answer.body, now_);
      ADD_FAILURE() << "no error";
    } catch (const OAuthError& error) {
      EXPECT_EQ(error, OAuthError::badResponse(c.message));
    }
  }
}

}  // namespace
}  // namespace nelva

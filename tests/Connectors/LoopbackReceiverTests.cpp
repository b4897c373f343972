/*
 * Checks what the receiver computes without a connection: the target taken out of raw request
 * text, the bytes of an answer, and the redirect URL before start(). The HTML of the callback
 * pages is checked here too, against the limits the answer's headers put on it. No test here calls
 * start() or opens a socket.
 */
#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Connectors/CallbackPage.hpp"
#include "NelvaCore/Connectors/LoopbackReceiver.hpp"

namespace nelva {
namespace {

TEST(LoopbackRequestTarget, IsTheSecondWordOfAGETLine) {
  struct Case {
    const char* request;
    std::optional<std::string> target;
  };
  // An empty line before the request, repeated spaces and a missing HTTP version are tolerated.
  // The target must be on the same line as GET, so a line end after GET gives none, and the method
  // is case-sensitive.
  const Case cases[] = {
      {"GET /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "/callback?code=c&state=s"},
      {"\r\nGET /callback HTTP/1.1\r\n\r\n", "/callback"},
      {"GET   /x   HTTP/1.1\r\n", "/x"},
      {"GET /partial", "/partial"},
      {"get /callback HTTP/1.1\r\n", std::nullopt},
      {"POST /callback HTTP/1.1\r\n", std::nullopt},
      {"GET\r\n/callback", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(LoopbackReceiver::requestTarget(c.request), c.target);
  }
}

TEST(LoopbackAnswer, IsOneCompleteMessageWhoseLengthCountsBytes) {
  // The Bengali letter takes three bytes in UTF-8 and the exclamation mark one, so the length is 4
  // where a count of characters would give 2.
  EXPECT_EQ(LoopbackReceiver::answer("200 OK", "\xE0\xA6\x95!"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 4\r\n"
            "Connection: close\r\n"
            "Cache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src "
            "data:\r\n"
            "\r\n"
            "\xE0\xA6\x95!");
}

// The URL is well formed but useless until start() has run, so it must not be put into a sign-in
// request earlier.
TEST(LoopbackReceiver, RedirectURLBeforeStartCarriesPortZero) {
  LoopbackReceiver receiver(std::chrono::seconds(1));
  EXPECT_EQ(receiver.port(), 0);
  EXPECT_EQ(receiver.path(), "/callback");
  EXPECT_EQ(receiver.redirectURL(), "http://127.0.0.1:0/callback");
}

TEST(CallbackPage, EachOutcomeHasItsOwnDocument) {
  const std::string connected = CallbackPage::connected(ConnectorID::gmail).html();
  const std::string failed = CallbackPage::failed(ConnectorID::gmail).html();
  const std::string finishing = CallbackPage::finishing().html();
  EXPECT_NE(connected.find("Gmail is connected"), std::string::npos);
  EXPECT_NE(failed.find("Gmail did not connect"), std::string::npos);
  EXPECT_NE(finishing.find("is finishing the sign-in"), std::string::npos);
  for (const auto& page : {connected, failed, finishing}) {
    EXPECT_TRUE(page.starts_with("<!doctype html>")) << page;
    EXPECT_NE(page.find("</html>"), std::string::npos);
    // The answer's policy forbids scripts: the page must work without one.
    EXPECT_EQ(page.find("<script"), std::string::npos);
  }
  // The connector's name is part of the page, so two connectors with the same outcome get
  // different documents.
  EXPECT_NE(CallbackPage::connected(ConnectorID::outlookCalendar).html(), connected);
}

}  // namespace
}  // namespace nelva

// The loopback receiver driven by the test acting as the browser: real TCP connections to
// 127.0.0.1, requests written as a browser writes them, answers read to the end.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "NelvaCore/Connectors/LoopbackReceiver.hpp"
#include "NelvaCore/Connectors/OAuthFlow.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

// One browser connection.
class Browser {
 public:
  // A refused connect is kept as connected_ == false and not thrown, so listenerAccepts can use a
  // Browser to ask whether anything still listens on the port.
  explicit Browser(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ && ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool connected() const { return connected_; }

  bool send(const std::string& request) {
    return writeAll(fd_.get(), request.data(), request.size());
  }
  // The request asks for keep-alive, so when answer() reaches the end of the stream it is the
  // receiver that chose to close, not a close the request asked for.
  bool get(const std::string& target) {
    return send(
        "GET " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n");
  }

  // Whether anything (bytes or the end) arrives within the bound.
  bool hears(std::chrono::milliseconds bound) {
    // poll also returns a positive count for a hang-up or an error, which is why the end of the
    // connection counts as something heard.
    pollfd watched{fd_.get(), POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(bound.count())) > 0;
  }

  // Everything until the receiver closes the connection; none when the bound passed first.
  std::optional<std::string> answer(std::chrono::milliseconds bound = 10000ms) {
    std::string text;
    // The deadline is set once, before the loop, so an answer arriving in small pieces cannot
    // stretch the bound with each read.
    const Deadline deadline = deadlineAfter(std::chrono::duration<double>(bound).count());
    while (true) {
      // Rounding up turns a remainder of 0.4 ms into 1 ms, where cutting it to 0 would end the
      // wait early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(remaining(deadline));
      pollfd watched{fd_.get(), POLLIN, 0};
      // The remaining time is tested before poll because a negative timeout would make poll wait
      // without limit. A timeout and a poll error both end as no answer.
      if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const ssize_t n = readSome(fd_.get(), buffer, sizeof buffer);
      // A closed connection returns what was gathered, so an empty string means closed without a
      // byte, while nullopt means the bound passed.
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

// Without a line end, find gives npos and substr returns the whole text, so an empty answer simply
// yields an empty status line.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string bodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The temporary Browser closes at the end of the expression, so a successful probe makes one short
// connection that sends no request.
bool listenerAccepts(std::uint16_t port) { return Browser(port).connected(); }

class LoopbackReceiverTest : public ::testing::Test {
 protected:
  // start() has to come before port(), which is 0 until the receiver listens.
  void SetUp() override {
    redirect_ = receiver_.start();
    port_ = receiver_.port();
  }
  // Thirty seconds keeps the finishing page from being sent on its own while a test is still
  // working; the timer test further down passes 100 ms to see exactly that page.
  LoopbackReceiver receiver_{std::chrono::seconds(30)};
  std::string redirect_;
  std::uint16_t port_ = 0;
};

TEST_F(LoopbackReceiverTest, ListensOnTheLoopbackAddressAtTheRedirectURL) {
  EXPECT_NE(port_, 0);
  EXPECT_EQ(redirect_, "http://127.0.0.1:" + std::to_string(port_) + "/callback");
  EXPECT_EQ(receiver_.redirectURL(), redirect_);
}

TEST_F(LoopbackReceiverTest, ACallbackWithCodeAndStateIsHandedOverAndGetsThePage) {
  Browser browser(port_);
  ASSERT_TRUE(browser.get("/callback?code=4%2F0AbCd&state=S7&scope=a%20b"));
  const std::string target = receiver_.callback(10s);
  // The target comes back as sent, escapes included. Decoding is left to OAuthFlow::code, which
  // turns 4%2F0AbCd into 4/0AbCd.
  EXPECT_EQ(target, "/callback?code=4%2F0AbCd&state=S7&scope=a%20b");
  EXPECT_EQ(OAuthFlow::code(target, "S7"), "4/0AbCd");
  // The browser waits for the outcome's page.
  EXPECT_FALSE(browser.hears(100ms));
  receiver_.reply(CallbackPage::connected(ConnectorID::gmail));
  const auto answer = browser.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer,
            LoopbackReceiver::answer("200 OK", CallbackPage::connected(ConnectorID::gmail).html()));
  // The outcome stays.
  EXPECT_EQ(receiver_.callback(0s), target);
}

// The receiver hands over the forged state like any other, and the comparison with S7 happens in
// OAuthFlow::code. The browser is then still waiting, so the failure page can reach it.
TEST_F(LoopbackReceiverTest, AWrongStateIsPassedOnForTheFlowToRefuse) {
  Browser browser(port_);
  ASSERT_TRUE(browser.get("/callback?code=c&state=forged"));
  const std::string target = receiver_.callback(10s);
  EXPECT_THROW(OAuthFlow::code(target, "S7"), OAuthError);
  // EXPECT_THROW above already fails when nothing is thrown, so this block only has to compare
  // which OAuthError came.
  try {
    OAuthFlow::code(target, "S7");
  } catch (const OAuthError& error) {
    EXPECT_EQ(error, OAuthError::stateMismatch());
  }
  receiver_.reply(CallbackPage::failed(ConnectorID::gmail));
  // value_or turns a missing answer into an empty body, which fails the comparison instead of
  // reading an empty optional.
  EXPECT_EQ(bodyOf(browser.answer().value_or("")), CallbackPage::failed(ConnectorID::gmail).html());
}

TEST_F(LoopbackReceiverTest, AnErrorParameterIsAGoodRedirect) {
  Browser browser(port_);
  ASSERT_TRUE(browser.get("/callback?error=access_denied&state=S7"));
  const std::string target = receiver_.callback(10s);
  EXPECT_EQ(target, "/callback?error=access_denied&state=S7");
  try {
    OAuthFlow::code(target, "S7");
    // Reached only if code() returned normally, which would otherwise let the test pass without
    // comparing an error.
    ADD_FAILURE() << "no error";
  } catch (const OAuthError& error) {
    EXPECT_EQ(error, OAuthError::denied("access_denied"));
  }
}

TEST_F(LoopbackReceiverTest, WithoutARedirectTheWaitTimesOutAndTheListenerCloses) {
  // The clock is read before the wait begins, so the elapsed time can be checked against the full
  // 300 ms as a lower bound.
  const auto started = MonotonicClock::now();
  try {
    receiver_.callback(300ms);
    ADD_FAILURE() << "no error";
  } catch (const OAuthError& error) {
    EXPECT_EQ(error, OAuthError::denied("no answer from the browser"));
    EXPECT_EQ(error.description(), "Sign-in was cancelled (no answer from the browser).");
  }
  EXPECT_GE(MonotonicClock::now() - started, 300ms);
  // The listener must already be closed when callback() throws; this probe is made once, with no
  // retry.
  EXPECT_FALSE(listenerAccepts(port_));
  // The same outcome at once.
  EXPECT_THROW(receiver_.callback(60s), OAuthError);
}

TEST_F(LoopbackReceiverTest, ACancelledWaitThrowsCancellation) {
  // The source is declared before the thread that refers to it, and the jthread joins on leaving
  // the scope, so the reference stays valid. The 60 s bound is far beyond the 50 ms sleep, so a
  // timeout cannot be what ends the wait.
  std::stop_source source;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    source.request_stop();
  });
  EXPECT_THROW(receiver_.callback(60s, source.get_token()), CancellationError);
  EXPECT_FALSE(listenerAccepts(port_));
}

TEST_F(LoopbackReceiverTest, ASecondConnectionOpenedBeforeTheCallbackGets404) {
  // Both connections are made before the callback is sent, because the listener closes once a
  // redirect has been taken and a later connect would be refused instead of answered.
  Browser first(port_);
  Browser second(port_);
  ASSERT_TRUE(first.connected() && second.connected());
  ASSERT_TRUE(first.get("/callback?code=one&state=s"));
  EXPECT_EQ(receiver_.callback(10s), "/callback?code=one&state=s");
  // The second target would be a good redirect on its own. It gets 404 because the first one has
  // already been handed over.
  ASSERT_TRUE(second.get("/callback?code=two&state=s"));
  const auto refused = second.answer();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(statusLine(*refused), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(bodyOf(*refused), "Not found");
  // A connection made now finds no listener.
  EXPECT_FALSE(listenerAccepts(port_));
  // The first browser is still owed its page.
  receiver_.reply(CallbackPage::connected(ConnectorID::googleCalendar));
  EXPECT_EQ(bodyOf(first.answer().value_or("")),
            CallbackPage::connected(ConnectorID::googleCalendar).html());
}

TEST_F(LoopbackReceiverTest, OtherRequestsGet404WithoutDisturbingTheWait) {
  // The cases differ from a good redirect in path, method, letter case of the method, or a stray
  // byte directly after /callback. The last one has no request line at all, not even a line end,
  // and is still answered.
  const char* requests[] = {
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /callback?code=c&state=s HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "get /callback?code=c&state=s HTTP/1.1\r\n\r\n",
      "GET /other?code=c HTTP/1.1\r\n\r\n",
      "GET /callback\xFF?code=c HTTP/1.1\r\n\r\n",
      "nonsense",
  };
  // Each request uses a fresh connection, since the receiver closes a connection after answering
  // it. They run one after another, so the listener has to survive all six.
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    Browser browser(port_);
    ASSERT_TRUE(browser.send(request));
    const auto answer = browser.answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(statusLine(*answer), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(bodyOf(*answer), "Not found");
  }
  Browser browser(port_);
  // A further segment under /callback is accepted as a redirect, unlike /callback followed by a
  // stray byte in the table above.
  ASSERT_TRUE(browser.get("/callback/extra?code=c&state=s"));
  EXPECT_EQ(receiver_.callback(10s), "/callback/extra?code=c&state=s");
  // A site icon asked for on a new connection now finds no listener.
  Browser icon(port_);
  EXPECT_FALSE(icon.connected());
  // No page was given through reply(), so stop() leaves the waiting browser with the finishing
  // page.
  receiver_.stop();
  EXPECT_EQ(bodyOf(browser.answer().value_or("")), CallbackPage::finishing().html());
}

// The inner braces close the first connection before the second opens. The receiver must treat
// that end of stream as no request and go on listening.
TEST_F(LoopbackReceiverTest, AConnectionThatClosesWithoutARequestChangesNothing) {
  { Browser gone(port_); }
  Browser browser(port_);
  ASSERT_TRUE(browser.get("/callback?code=c&state=s"));
  EXPECT_EQ(receiver_.callback(10s), "/callback?code=c&state=s");
}

// The browser reads only after both replies and the stop. answer() collects everything up to the
// close, so a second page would show up in the compared body.
TEST_F(LoopbackReceiverTest, OnlyTheFirstPageIsSent) {
  Browser browser(port_);
  ASSERT_TRUE(browser.get("/callback?code=c&state=s"));
  receiver_.callback(10s);
  receiver_.reply(CallbackPage::connected(ConnectorID::gmail));
  receiver_.reply(CallbackPage::failed(ConnectorID::gmail));
  receiver_.stop();
  EXPECT_EQ(bodyOf(browser.answer().value_or("")),
            CallbackPage::connected(ConnectorID::gmail).html());
}

TEST(LoopbackReceiverTimer, ABrowserGetsTheFinishingPageAfterReplyAfter) {
  LoopbackReceiver receiver(100ms);
  // The comma operator runs start() first and drops the URL it returns, then reads the port that
  // start() settled on.
  const auto port = (receiver.start(), receiver.port());
  Browser browser(port);
  ASSERT_TRUE(browser.get("/callback?code=c&state=s"));
  receiver.callback(10s);
  const auto answer = browser.answer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(statusLine(*answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(*answer), CallbackPage::finishing().html());
  // The service's page comes too late and is dropped.
  EXPECT_NO_THROW(receiver.reply(CallbackPage::connected(ConnectorID::gmail)));
  receiver.stop();
}

TEST(LoopbackReceiverLifetime, DestroyingWithoutStopStillAnswersTheBrowserAndCloses) {
  // The optional lets the test destroy the receiver with reset() at a chosen moment, while the
  // browser's connection is still open and unanswered.
  std::optional<LoopbackReceiver> receiver;
  receiver.emplace(std::chrono::seconds(30));
  receiver->start();
  const auto port = receiver->port();
  Browser browser(port);
  ASSERT_TRUE(browser.get("/callback?code=c&state=s"));
  receiver->callback(10s);
  receiver.reset();
  EXPECT_EQ(bodyOf(browser.answer().value_or("")), CallbackPage::finishing().html());
  EXPECT_FALSE(listenerAccepts(port));
}

TEST(LoopbackReceiverLifetime, StopBeforeAnyRedirectClosesTheListener) {
  LoopbackReceiver receiver(std::chrono::seconds(30));
  receiver.start();
  const auto port = receiver.port();
  Browser waiting(port);
  ASSERT_TRUE(waiting.connected());
  receiver.stop();
  // A connection that never sent a request is let go.
  EXPECT_EQ(waiting.answer(), std::optional<std::string>(""));
  // The listener is given up to ten seconds to disappear, so this test does not demand that it is
  // gone the moment stop() returns.
  const Deadline bound = deadlineAfter(10);
  while (listenerAccepts(port) && !hasPassed(bound)) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(listenerAccepts(port));
  // A stopped receiver cannot be started again; a new sign-in needs a new receiver.
  EXPECT_THROW(receiver.start(), std::logic_error);
}

TEST(LoopbackReceiverLifetime, AWaiterOnAnotherThreadGetsTheRedirect) {
  LoopbackReceiver receiver(std::chrono::seconds(30));
  receiver.start();
  // launch::async puts the wait on a thread of its own, leaving this one free to send the request.
  // The future is declared after the receiver, so on an early return its destructor waits for the
  // task before the receiver is destroyed.
  auto waiting = std::async(std::launch::async, [&] { return receiver.callback(10s); });
  Browser browser(receiver.port());
  ASSERT_TRUE(browser.get("/callback?code=c&state=s"));
  EXPECT_EQ(waiting.get(), "/callback?code=c&state=s");
  receiver.reply(CallbackPage::connected(ConnectorID::gmail));
  EXPECT_EQ(statusLine(browser.answer().value_or("")), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace nelva

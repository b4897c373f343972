#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "NelvaCore/Platform/Curl/CurlSupport.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using testing::TemporaryFolder;

// An error type of the shape every client's transport error has.
struct ProbeError {
  enum class Kind { timedOut, cannotConnect, cancelled, failed };
  ProbeError(Kind kind, std::string description)
      : kind(kind), description(std::move(description)) {}
  Kind kind;
  std::string description;
};

TEST(CurlSupport, EveryClientReadsAFailedTransferTheSameWay) {
  struct Case {
    CURLcode code;
    ProbeError::Kind kind;
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, ProbeError::Kind::timedOut},
      {CURLE_COULDNT_CONNECT, ProbeError::Kind::cannotConnect},
      {CURLE_COULDNT_RESOLVE_HOST, ProbeError::Kind::cannotConnect},
      {CURLE_COULDNT_RESOLVE_PROXY, ProbeError::Kind::cannotConnect},
      {CURLE_RECV_ERROR, ProbeError::Kind::failed},
      {CURLE_SSL_CONNECT_ERROR, ProbeError::Kind::failed},
      {CURLE_ABORTED_BY_CALLBACK, ProbeError::Kind::failed},
      {CURLE_WRITE_ERROR, ProbeError::Kind::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    EXPECT_EQ(curl::failureKind<ProbeError::Kind>(c.code), c.kind);
    const ProbeError error = curl::transportError<ProbeError>(c.code, "the detail");
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.description, std::string(curl_easy_strerror(c.code)) + ": the detail");
    EXPECT_EQ(curl::transportError<ProbeError>(c.code, "").description, curl_easy_strerror(c.code));
  }
  EXPECT_NO_THROW(curl::require<ProbeError>(CURLE_OK));
  try {
    curl::require<ProbeError>(CURLE_UNKNOWN_OPTION);
    ADD_FAILURE() << "a refused option must throw";
  } catch (const ProbeError& error) {
    EXPECT_EQ(error.kind, ProbeError::Kind::failed);
  }
}

TEST(CurlSupport, HeaderListsKeepEveryLineInOrder) {
  curl::HeaderList list;
  for (const char* line : {"Content-Type: application/json", "Expect:", "X-Empty;"}) {
    ASSERT_TRUE(curl::append(list, line));
  }
  std::string joined;
  for (const curl_slist* at = list.get(); at != nullptr; at = at->next) {
    joined += std::string(at->data) + "\n";
  }
  EXPECT_EQ(joined, "Content-Type: application/json\nExpect:\nX-Empty;\n");
}

// A transfer of a local file (no network) under the basic options: it runs to its end, and the
// stop watch ends it once its token is triggered.
class LocalTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(temp_.path() / "body.txt", std::string(1 << 16, 'x'));
    url_ = "file://" + (temp_.path() / "body.txt").string();
  }

  CURLcode run(curl::StopWatch& watch, std::string& body, const char* protocols) {
    detail_[0] = '\0';
    easy_ = curl::newHandle<ProbeError>();
    curl::setBasics<ProbeError>(easy_.get(),
                                {.url = url_.c_str(), .protocols = protocols, .detail = detail_});
    curl::require<ProbeError>(curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &collect));
    curl::require<ProbeError>(curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &body));
    curl::watchStop<ProbeError>(easy_.get(), watch);
    return curl_easy_perform(easy_.get());
  }

  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    static_cast<std::string*>(context)->append(data, size * count);
    return size * count;
  }

  TemporaryFolder temp_;
  std::string url_;
  curl::Easy easy_;
  char detail_[CURL_ERROR_SIZE] = {};
};

TEST_F(LocalTransfer, RunsToItsEndWhileNobodyAsksItToStop) {
  curl::StopWatch watch;
  std::string body;
  EXPECT_EQ(run(watch, body, "file"), CURLE_OK);
  EXPECT_FALSE(watch.stopped);
  EXPECT_EQ(body.size(), std::size_t{1} << 16);
}

TEST_F(LocalTransfer, TheStopWatchEndsATransferWhoseTokenIsTriggered) {
  std::stop_source source;
  source.request_stop();
  curl::StopWatch watch{.stop = source.get_token()};
  std::string body;
  EXPECT_EQ(run(watch, body, "file"), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_TRUE(watch.stopped);
}

TEST_F(LocalTransfer, OnlyTheNamedSchemesAreSpoken) {
  curl::StopWatch watch;
  std::string body;
  // The library's default: http and https only, so a file address is refused.
  EXPECT_EQ(run(watch, body, curl::Basics{}.protocols), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_TRUE(body.empty());
  EXPECT_NE(std::string(detail_), "");
}

}  // namespace
}  // namespace nelva

/*
 * Checks the framing of a message as a four-byte length, low byte first, followed by its payload,
 * and the reverse step that takes payloads out of a byte buffer. The tests fill one buffer the way
 * a stream would, in whole frames, single bytes or larger reads, then look at both the payloads
 * handed back and the bytes left over, since unframe edits the buffer it is given. A length prefix
 * can also be built by hand, so a test can announce a payload it does not supply.
 */
#include <gtest/gtest.h>

#include "NelvaCore/Calls/NativeMessaging.hpp"

namespace nelva {
namespace {

using NativeMessaging::Bytes;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each cast keeps the low eight bits after its shift, so 0x01020304 becomes 4, 3, 2, 1.
Bytes header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

TEST(NativeMessaging, FrameIsLittleEndianLengthThenPayload) {
  EXPECT_EQ(NativeMessaging::frame("{}"), (Bytes{2, 0, 0, 0, '{', '}'}));
  EXPECT_EQ(NativeMessaging::frame(""), (Bytes{0, 0, 0, 0}));
  // The mask leaves 0x0304, or 772 bytes, so the header is 4, 3, 0, 0 and the second length byte
  // is used too.
  const Bytes big(0x01020304 & 0xFFFF, 'x');
  const Bytes framed = NativeMessaging::frame(big);
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4),
            header(static_cast<std::uint32_t>(big.size())));
}

TEST(NativeMessaging, TakesEveryCompleteFrameAndKeepsTheRest) {
  Bytes buffer;
  for (auto part : {"{\"a\":1}", "", "[]"}) {
    auto f = NativeMessaging::frame(part);
    buffer.insert(buffer.end(), f.begin(), f.end());
  }
  auto partial = NativeMessaging::frame("tail");
  // The last byte is held back, so the buffer ends with 7 of this frame's 8 bytes.
  buffer.insert(buffer.end(), partial.begin(), partial.end() - 1);

  auto payloads = NativeMessaging::unframe(buffer);
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0], bytes("{\"a\":1}"));
  EXPECT_TRUE(payloads[1].empty());
  EXPECT_EQ(payloads[2], bytes("[]"));
  EXPECT_EQ(buffer, Bytes(partial.begin(), partial.end() - 1));

  buffer.push_back(partial.back());
  payloads = NativeMessaging::unframe(buffer);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], bytes("tail"));
  EXPECT_TRUE(buffer.empty());
}

TEST(NativeMessaging, SplitHeaderWaits) {
  Bytes whole = NativeMessaging::frame("hello");
  Bytes buffer;
  // The loop stops before the ninth and last byte. Up to three bytes the header itself is cut;
  // from four on the length is known but the payload is short.
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    buffer.push_back(whole[i]);
    EXPECT_TRUE(NativeMessaging::unframe(buffer).empty()) << "after byte " << i;
    EXPECT_EQ(buffer.size(), i + 1);
  }
  buffer.push_back(whole.back());
  EXPECT_EQ(NativeMessaging::unframe(buffer), std::vector<Bytes>{bytes("hello")});
}

TEST(NativeMessaging, LengthLimitBoundary) {
  Bytes atLimit = header(NativeMessaging::maxIncoming);
  atLimit.push_back('x');
  EXPECT_TRUE(NativeMessaging::unframe(atLimit).empty());
  EXPECT_EQ(atLimit.size(), 5u) << "a frame of exactly the limit waits for its payload";

  // The second length also checks the arithmetic: adding the 4 header bytes to 0xFFFFFFFF in 32
  // bits would wrap to 3 and look like a short frame.
  for (std::uint32_t length : {NativeMessaging::maxIncoming + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Bytes good = NativeMessaging::frame("ok");
    Bytes buffer = good;
    Bytes over = header(length);
    buffer.insert(buffer.end(), over.begin(), over.end());
    buffer.insert(buffer.end(), good.begin(), good.end());
    // The frames before the oversized one are taken; it and everything after it are dropped.
    EXPECT_EQ(NativeMessaging::unframe(buffer), std::vector<Bytes>{bytes("ok")});
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(NativeMessaging, FullSizeFrameArrivingInSmallReads) {
  const std::size_t size = NativeMessaging::maxIncoming;
  Bytes whole = header(static_cast<std::uint32_t>(size));
  whole.resize(4 + size, 'a');
  Bytes buffer;
  const std::size_t step = 65536;
  std::vector<Bytes> payloads;
  for (std::size_t at = 0; at < whole.size(); at += step) {
    const std::size_t end = std::min(whole.size(), at + step);
    buffer.insert(buffer.end(), whole.begin() + static_cast<std::ptrdiff_t>(at),
                  whole.begin() + static_cast<std::ptrdiff_t>(end));
    auto taken = NativeMessaging::unframe(buffer);
    for (auto& p : taken) payloads.push_back(std::move(p));
  }
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].size(), size);
  EXPECT_TRUE(buffer.empty());
}

// Taking frames as views: the same payloads in order, and a stop keeps the frames after it.
TEST(NativeMessaging, TakingViewsStopsWhereAskedAndKeepsTheRest) {
  Bytes buffer;
  for (auto part : {"one", "", "three", "four"}) {
    auto f = NativeMessaging::frame(part);
    buffer.insert(buffer.end(), f.begin(), f.end());
  }
  buffer.push_back(9);  // the start of a header
  std::vector<std::string> seen;
  // The callback answers false on the third payload, yet that frame is already consumed; "four"
  // and the lone 9 stay for the next call.
  NativeMessaging::unframe(buffer, [&](std::span<const std::uint8_t> payload) {
    seen.emplace_back(payload.begin(), payload.end());
    return seen.size() < 3;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(NativeMessaging::unframe(buffer), std::vector<Bytes>{bytes("four")});
  EXPECT_EQ(buffer, Bytes{9});
}

}  // namespace
}  // namespace nelva

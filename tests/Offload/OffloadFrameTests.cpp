/*
 * Checks the wire form of offload frames and the decoder that cuts a byte stream back into them. A
 * frame is one type byte, a four-byte big-endian length and then the payload. The encoding tests
 * compare with bytes written out by hand, so a mistake shared by encoder and decoder still shows.
 * The decoder tests feed streams in different cuts and look at the frames returned, the bytes
 * still buffered and the error thrown. A decoder carries unread bytes from one push to the next,
 * so the order of pushes matters and a clean start needs a new decoder.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "NelvaCore/Offload/OffloadFrame.hpp"
#include "NelvaCore/Offload/OffloadMessages.hpp"

namespace nelva {
namespace {

using Bytes = OffloadBytes;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The parts may be whole encoded frames or loose bytes, which lets a test place a malformed or cut
// header right behind good frames.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes wire(OffloadFrameType type, std::string_view payload) {
  return OffloadFrame{type, bytesOf(payload)}.encoded();
}

// Pushes a stream in pieces of the given size and collects every frame.
std::vector<OffloadFrame> pushInPieces(OffloadFrameDecoder& decoder, const Bytes& stream,
                                       std::size_t piece) {
  std::vector<OffloadFrame> frames;
  // The piece size must be above zero, or the loop never advances. The last piece may be shorter:
  // 12 bytes in pieces of 5 go in as 5, 5 and 2.
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    // A push returns just the frames it completed, often none, so the results have to be gathered
    // across the pushes.
    for (auto& frame : decoder.push(std::span(stream).subspan(at, n))) {
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

TEST(OffloadFrame, GoldenBytesOfAHelloFrame) {
  const OffloadHello hello{
      .protocolVersion = 1, .deviceID = "D1", .deviceName = "Phone", .appVersion = "1.0"};
  const auto frame = OffloadFrame::withJSON(OffloadFrameType::hello, hello);
  // The keys stand in alphabetical order, not in the order the struct is filled above. The text
  // has 77 bytes, which is the 0x4D in the header below, and the five header bytes make the 82 in
  // all.
  const std::string json =
      R"({"appVersion":"1.0","deviceID":"D1","deviceName":"Phone","protocolVersion":1})";
  EXPECT_EQ(frame.payload, bytesOf(json));
  EXPECT_EQ(frame.encoded(), concat({{0x01, 0x00, 0x00, 0x00, 0x4D}, bytesOf(json)}));
  EXPECT_EQ(frame.encoded().size(), 82u);
}

TEST(OffloadFrame, GoldenBytesOfEmptyAndLongPayloads) {
  // A frame without a payload still has its full header, with a length of zero.
  EXPECT_EQ((OffloadFrame{OffloadFrameType::ping, {}}.encoded()), (Bytes{0x0A, 0, 0, 0, 0}));
  EXPECT_EQ((OffloadFrame{OffloadFrameType::pong, {}}.encoded()), (Bytes{0x0B, 0, 0, 0, 0}));
  // The length is big-endian: 0x012345 bytes.
  const Bytes payload(0x012345, 0x5A);
  const Bytes encoded = OffloadFrame{OffloadFrameType::meetingResult, payload}.encoded();
  ASSERT_EQ(encoded.size(), 5u + 0x012345);
  // 0x12 is 18, the type byte of meetingResult. The length bytes 00, 01, 23 and 45 all differ, so
  // a wrong byte order cannot pass.
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5), (Bytes{0x12, 0x00, 0x01, 0x23, 0x45}));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), encoded.begin() + 5));
}

TEST(OffloadFrame, TypeBytesAreOneToEighteen) {
  EXPECT_FALSE(offloadFrameType(0));
  for (int raw = 1; raw <= 18; ++raw) {
    SCOPED_TRACE(raw);
    // The lookup gives an empty optional for a byte that names no type. The round trip alone would
    // miss two types with swapped numbers; the named checks after the loop pin some of them.
    const auto type = offloadFrameType(static_cast<std::uint8_t>(raw));
    ASSERT_TRUE(type);
    EXPECT_EQ(rawValue(*type), raw);
  }
  EXPECT_EQ(offloadFrameType(1), OffloadFrameType::hello);
  EXPECT_EQ(offloadFrameType(4), OffloadFrameType::audio);
  EXPECT_EQ(offloadFrameType(10), OffloadFrameType::ping);
  EXPECT_EQ(offloadFrameType(17), OffloadFrameType::meetingCommit);
  EXPECT_EQ(offloadFrameType(18), OffloadFrameType::meetingResult);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int raw = 19; raw <= 255; ++raw)
    EXPECT_FALSE(offloadFrameType(static_cast<std::uint8_t>(raw)));
}

TEST(OffloadFrameDecoder, EmptyPingIsCompleteWithItsHeader) {
  OffloadFrameDecoder decoder;
  const Bytes ping{0x0A, 0, 0, 0, 0};
  EXPECT_TRUE(decoder.push(std::span(ping).first(4)).empty());
  EXPECT_EQ(decoder.bufferedBytes(), 4u);
  // The fifth byte finishes a header that announces zero bytes, so the frame is due in this push
  // without waiting for another byte.
  const auto frames = decoder.push(std::span(ping).subspan(4));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (OffloadFrame{OffloadFrameType::ping, {}}));
  EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(OffloadFrameDecoder, FourBytesAreNeverAnErrorWhateverTheyHold) {
  // Each start would already be hopeless if judged early: an unknown type (0x00, 0xFF, 0x13), in
  // two cases with length bytes far above the limit. The decoder judges a header only once all
  // five bytes are there.
  for (const Bytes& start : {Bytes{0x00, 0xFF, 0xFF, 0xFF}, Bytes{0xFF, 0xFF, 0xFF, 0xFF},
                             Bytes{0x13, 0x00, 0x00, 0x00}}) {
    OffloadFrameDecoder decoder;
    EXPECT_TRUE(decoder.push(start).empty());
    EXPECT_EQ(decoder.bufferedBytes(), 4u);
  }
}

TEST(OffloadFrameDecoder, ByteByByteAFrameAppearsWithItsLastByteOnly) {
  const Bytes stream =
      concat({wire(OffloadFrameType::start, R"({"a":1})"), wire(OffloadFrameType::ping, ""),
              OffloadFrame{OffloadFrameType::audio, Bytes{1, 2, 3, 4}}.encoded()});
  // The start frame takes 5 + 7 bytes and ends at 12, the ping adds 5 and ends at 17, and the
  // audio frame adds 5 + 4 and ends at 26.
  const std::vector<std::size_t> ends = {12, 17, 26};  // index of each frame's last byte + 1
  OffloadFrameDecoder decoder;
  std::vector<OffloadFrame> frames;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    auto got = decoder.push(std::span(stream).subspan(i, 1));
    const bool isEnd = std::find(ends.begin(), ends.end(), i + 1) != ends.end();
    // This checks both sides: no frame comes early, and none is held back until the next frame
    // begins.
    ASSERT_EQ(got.size(), isEnd ? 1u : 0u) << "byte " << i;
    for (auto& frame : got) frames.push_back(std::move(frame));
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (OffloadFrame{OffloadFrameType::start, bytesOf(R"({"a":1})")}));
  EXPECT_EQ(frames[1], (OffloadFrame{OffloadFrameType::ping, {}}));
  EXPECT_EQ(frames[2], (OffloadFrame{OffloadFrameType::audio, Bytes{1, 2, 3, 4}}));
  EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(OffloadFrameDecoder, TwoFramesAndAPartialThirdInOnePush) {
  const Bytes third = wire(OffloadFrameType::partial, "xyz");
  // The third frame has 8 bytes, of which 3 go in here, so the cut falls inside its header and its
  // length is not yet known.
  const Bytes stream =
      concat({wire(OffloadFrameType::hello, "{}"), wire(OffloadFrameType::welcome, "[]"),
              Bytes(third.begin(), third.begin() + 3)});
  OffloadFrameDecoder decoder;
  const auto frames = decoder.push(stream);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, OffloadFrameType::hello);
  EXPECT_EQ(frames[1].type, OffloadFrameType::welcome);
  EXPECT_EQ(decoder.bufferedBytes(), 3u);
  const auto rest = decoder.push(std::span(third).subspan(3));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0], (OffloadFrame{OffloadFrameType::partial, bytesOf("xyz")}));
}

TEST(OffloadFrameDecoder, LargePushesAndOddPieceSizesGiveTheSameFrames) {
  // Many frames of every type and of growing sizes, up to the largest payload allowed.
  std::vector<OffloadFrame> sent;
  // Sixty frames go through the 18 types at least three times. The payloads grow from 0 to 59 *
  // 997 = 58,823 bytes, each filled with its own index, so bytes that end up in the wrong frame
  // show.
  for (int i = 0; i < 60; ++i) {
    Bytes payload(static_cast<std::size_t>(i) * 997, static_cast<std::uint8_t>(i));
    sent.push_back({static_cast<OffloadFrameType>(1 + i % 18), std::move(payload)});
  }
  Bytes full(OffloadProtocol::maxPayload);
  // The values count up and wrap from 255 to 0, so lost or shifted bytes inside the largest
  // payload show too.
  std::iota(full.begin(), full.end(), std::uint8_t{0});
  sent.push_back({OffloadFrameType::meetingPiece, full});
  Bytes stream;
  for (const auto& frame : sent) {
    const Bytes w = frame.encoded();
    stream.insert(stream.end(), w.begin(), w.end());
  }
  // The sizes cover a single push of everything, pieces that hold several small frames, and pieces
  // that cut headers and payloads at changing places. Five is also the header size, so the first,
  // empty frame fills one piece exactly.
  for (std::size_t piece : {stream.size(), std::size_t{65536}, std::size_t{4093}, std::size_t{5}}) {
    SCOPED_TRACE(piece);
    OffloadFrameDecoder decoder;
    EXPECT_EQ(pushInPieces(decoder, stream, piece), sent);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
  }
}

TEST(OffloadFrameDecoder, TruncatedFrameWaitsAndKeepsItsBytes) {
  const Bytes frame = wire(OffloadFrameType::final, R"({"text":"done"})");
  // Tries every proper prefix of the 20-byte frame, from 1 to 19 bytes. A cut in the header and a
  // cut in the payload must both leave the bytes waiting, without a frame or an error.
  for (std::size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    OffloadFrameDecoder decoder;
    EXPECT_TRUE(decoder.push(std::span(frame).first(cut)).empty());
    EXPECT_EQ(decoder.bufferedBytes(), cut);
  }
}

TEST(OffloadFrameDecoder, PayloadOfExactlyTheLimitIsAcceptedOneMoreIsRefusedAtOnce) {
  OffloadFrameDecoder atLimit;
  // 0x00100000 is 1,048,576 bytes, the largest length allowed. Only the header is sent, so
  // accepting it means waiting with 5 bytes buffered.
  EXPECT_TRUE(atLimit.push(Bytes{0x04, 0x00, 0x10, 0x00, 0x00}).empty());
  EXPECT_EQ(atLimit.bufferedBytes(), 5u);

  OffloadFrameDecoder over;
  try {
    // One more than the limit is refused from the header alone. If the check waited for the
    // payload, a peer could make the decoder buffer whatever length it announced.
    over.push(Bytes{0x04, 0x00, 0x10, 0x00, 0x01});
    FAIL() << "a frame above the limit was accepted";
  } catch (const OffloadProtocolError& error) {
    EXPECT_EQ(error, OffloadProtocolError::frameTooLarge(1'048'577));
    EXPECT_EQ(error.announcedLength(), 1'048'577u);
    EXPECT_STREQ(error.what(), "frameTooLarge(1048577)");
  }
}

TEST(OffloadFrameDecoder, HeaderChecksNameTheFaultLengthFirst) {
  struct Case {
    Bytes header;
    OffloadProtocolError expected;
  };
  // The fourth and fifth cases are wrong in both type and length and must report the length, which
  // fixes the order of the checks. 4,294,967,295 is the largest 32-bit value, so the length has to
  // be read as unsigned.
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00}, OffloadProtocolError::unknownFrameType(0)},
      {{0x13, 0x00, 0x00, 0x00, 0x02}, OffloadProtocolError::unknownFrameType(19)},
      {{0xFF, 0x00, 0x00, 0x00, 0x00}, OffloadProtocolError::unknownFrameType(255)},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, OffloadProtocolError::frameTooLarge(4'294'967'295)},
      {{0x00, 0x00, 0x20, 0x00, 0x00}, OffloadProtocolError::frameTooLarge(0x200000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.what());
    OffloadFrameDecoder decoder;
    try {
      decoder.push(c.header);
      ADD_FAILURE() << "the header was accepted";
    } catch (const OffloadProtocolError& error) {
      EXPECT_EQ(error, c.expected);
      EXPECT_EQ(error.kind(), c.expected.kind());
      EXPECT_TRUE(error.completedFrames().empty());
    }
  }
}

TEST(OffloadFrameDecoder, FramesCompletedBeforeABadHeaderAreHandedOverWithTheError) {
  // Two good frames, then a header with the unknown type 0x2A and its one payload byte, then a
  // good ping that must not be reached.
  const Bytes stream = concat({wire(OffloadFrameType::partial, "one"),
                               wire(OffloadFrameType::partial, "two"),
                               {0x2A, 0x00, 0x00, 0x00, 0x01, 0x00},
                               wire(OffloadFrameType::ping, "")});
  OffloadFrameDecoder decoder;
  try {
    decoder.push(stream);
    FAIL() << "the bad header was accepted";
  } catch (const OffloadProtocolError& error) {
    EXPECT_EQ(error, OffloadProtocolError::unknownFrameType(0x2A));
    // The throw takes the place of push's return value, so the error is the one way the two
    // finished frames can reach the caller.
    ASSERT_EQ(error.completedFrames().size(), 2u);
    EXPECT_EQ(error.completedFrames()[0].payload, bytesOf("one"));
    EXPECT_EQ(error.completedFrames()[1].payload, bytesOf("two"));
  }
  // The refused header stays at the front: the next push refuses it again, with no frame handed
  // over twice and no new bytes kept.
  const std::size_t held = decoder.bufferedBytes();
  // The two good frames are gone from the buffer. What stays is the bad frame of 6 bytes and the
  // ping of 5 behind it, 11 in all.
  EXPECT_EQ(held, 6u + 5u);
  try {
    // Even a well-formed ping cannot revive the stream: without a trusted header the decoder has
    // no place from which to find the next frame.
    decoder.push(wire(OffloadFrameType::ping, ""));
    FAIL() << "the refused stream read on";
  } catch (const OffloadProtocolError& error) {
    EXPECT_EQ(error, OffloadProtocolError::unknownFrameType(0x2A));
    EXPECT_TRUE(error.completedFrames().empty());
  }
  EXPECT_EQ(decoder.bufferedBytes(), held);
}

TEST(OffloadFrameDecoder, BadHeaderArrivingByteByByteIsRefusedWithItsFifthByte) {
  // Type 5 is known, so the fault is the length: 0x01000000 is 16,777,216 bytes, above the limit.
  const Bytes stream = concat({wire(OffloadFrameType::stop, "s"), {0x05, 0x01, 0x00, 0x00, 0x00}});
  OffloadFrameDecoder decoder;
  std::vector<OffloadFrame> frames;
  // Stops one byte short of the end. A header refused before its fifth byte would throw here and
  // fail the test.
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    for (auto& f : decoder.push(std::span(stream).subspan(i, 1))) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_THROW(decoder.push(std::span(stream).last(1)), OffloadProtocolError);
}

TEST(OffloadFrameDecoder, PayloadsOwnTheirBytes) {
  OffloadFrameDecoder decoder;
  Bytes stream =
      concat({wire(OffloadFrameType::record, "first"), wire(OffloadFrameType::record, "second")});
  auto frames = decoder.push(stream);
  // Overwrites the source, and the next push gives the decoder reason to reuse its own buffer.
  // Payloads that were views into either one would now read wrong.
  std::fill(stream.begin(), stream.end(), 0);
  decoder.push(wire(OffloadFrameType::record, "third"));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, bytesOf("first"));
  EXPECT_EQ(frames[1].payload, bytesOf("second"));
}

TEST(OffloadFrame, JsonPayloadRoundTripsThroughTheWire) {
  // The text mixes Bangla and ASCII, so its UTF-8 form has more bytes than characters; a length
  // counted in characters would cut the JSON short.
  const OffloadPartial partial{
      .session = "0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B", .revision = 3, .text = "আমি / you"};
  OffloadFrameDecoder decoder;
  const auto frames =
      decoder.push(OffloadFrame::withJSON(OffloadFrameType::partial, partial).encoded());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, OffloadFrameType::partial);
  EXPECT_EQ(frames[0].decode<OffloadPartial>(), partial);
}

TEST(OffloadFrame, AMessageWithoutAJsonFormMakesNoFrame) {
  // The session is a valid UUID, which leaves the NaN as the only cause: JSON has no number for
  // it.
  const OffloadFinal final{.session = "0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B",
                           .macFinishMs = std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THROW(OffloadFrame::withJSON(OffloadFrameType::final, final), JsonEncodingError);
  // Here the session text is at fault, so a bad identifier is stopped on the sending side.
  const OffloadCancel notAUUID{.session = "session-1"};
  EXPECT_THROW(OffloadFrame::withJSON(OffloadFrameType::cancel, notAUUID), JsonEncodingError);
}

TEST(OffloadFrame, DecodingDoesNotLookAtTheTypeAndFailsOnBadPayloads) {
  // A ping frame carries a cancel payload and still decodes, so a caller has to check the type
  // itself before choosing what to decode. The lower-case UUID comes back in upper case, so
  // sessions compare equal whichever case was sent.
  const OffloadFrame ping{OffloadFrameType::ping,
                          bytesOf(R"({"session":"0f6e3c2a-1b4d-4e5f-8a9b-0c1d2e3f4a5b"})")};
  EXPECT_EQ(ping.decode<OffloadCancel>().session, "0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B");
  // In order: no text at all, an object without the session, text that is no JSON, an array in
  // place of an object, and bytes that are not valid UTF-8.
  for (std::string_view bad : {"", "{}", "not json", "[]", "\xFF\xFE"}) {
    SCOPED_TRACE(bad);
    const OffloadFrame frame{OffloadFrameType::cancel, bytesOf(bad)};
    EXPECT_THROW(frame.decode<OffloadCancel>(), JsonDecodingError);
  }
}

}  // namespace
}  // namespace nelva

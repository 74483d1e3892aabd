// The message format on the emulator's socket.
#include "hid/EmulatorLink.h"

#include <gtest/gtest.h>

namespace vestrel::emulink {
namespace {

using Bytes = std::vector<uint8_t>;

// Each message is one type byte, a two-byte little-endian payload length, then the payload. Five
// payload bytes give 0x05, 0x00.
TEST(EmulatorLinkTest, MessagesAreTypeLittleEndianLengthAndPayload) {
  const Bytes payload = {0x01, 0xA5, 0x00, 0xFF, 0x5A};
  EXPECT_EQ(EncodeMessage('O', payload.data(), payload.size()),
            (Bytes{'O', 0x05, 0x00, 0x01, 0xA5, 0x00, 0xFF, 0x5A}));
  EXPECT_EQ(EncodeMessage('I', nullptr, 0), (Bytes{'I', 0x00, 0x00}));
  // A 0x1234-byte payload puts the low length byte 0x34 first, then 0x12.
  const Bytes big(0x1234, 7);
  const Bytes encoded = EncodeMessage('I', big.data(), big.size());
  EXPECT_EQ(encoded[1], 0x34);
  EXPECT_EQ(encoded[2], 0x12);
  // A payload the length cannot describe is not encoded at all.
  const Bytes tooBig(0x10000, 0);
  EXPECT_TRUE(EncodeMessage('I', tooBig.data(), tooBig.size()).empty());
}

TEST(EmulatorLinkTest, TheAdaptorMessageCarriesIdentityAndLengths) {
  const AdaptorHello hello{0x10C4, 0x82CD, 65, 64, "Vestrel Adaptor"};
  const Bytes message = EncodeHello(hello);
  // Length 23 is eight bytes of four little-endian 16-bit fields (vendor, product, output length,
  // input length) plus the 15-byte product string. Only the header and the fixed fields, 11 bytes,
  // are compared.
  EXPECT_EQ(Bytes(message.begin(), message.begin() + 11),
            (Bytes{'A', 23, 0, 0xC4, 0x10, 0xCD, 0x82, 65, 0, 64, 0}));

  MessageReader reader;
  reader.Feed(message.data(), message.size());
  Message out;
  ASSERT_EQ(reader.Next(out), MessageReader::Result::Message);
  const auto decoded = DecodeHello(out.payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->vendorId, 0x10C4);
  EXPECT_EQ(decoded->productId, 0x82CD);
  EXPECT_EQ(decoded->outputReportLength, 65);
  EXPECT_EQ(decoded->inputReportLength, 64);
  EXPECT_EQ(decoded->product, "Vestrel Adaptor");

  // Exactly eight payload bytes decode with an empty product; seven are too few for the fixed
  // fields and fail.
  EXPECT_EQ(DecodeHello(Bytes{0xC4, 0x10, 0xCD, 0x82, 65, 0, 65, 0})->product, "");
  EXPECT_FALSE(DecodeHello(Bytes{0xC4, 0x10, 0xCD, 0x82, 65, 0, 65}));
}

TEST(EmulatorLinkTest, TheReaderReassemblesMessagesFedInAnyPieces) {
  Bytes stream;
  for (uint8_t i = 0; i < 5; ++i) {
    // Payloads of 0, 20, 40, 60 and 80 bytes, each filled with its own index, alternating type O
    // and I.
    const Bytes payload(static_cast<size_t>(i) * 20, i);
    const Bytes message = EncodeMessage(i % 2 ? 'I' : 'O', payload.data(), payload.size());
    stream.insert(stream.end(), message.begin(), message.end());
  }
  // Pieces of 1, 2 and 7 bytes split headers and payloads at many points; the last size feeds the
  // whole stream at once.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
    MessageReader reader;
    std::vector<Message> messages;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      reader.Feed(stream.data() + pos, std::min(piece, stream.size() - pos));
      Message out;
      MessageReader::Result result;
      while ((result = reader.Next(out)) == MessageReader::Result::Message)
        messages.push_back(out);
      // However the stream is cut, once the fed bytes are used up Next reports NeedMore, never
      // Error.
      ASSERT_EQ(result, MessageReader::Result::NeedMore);
    }
    ASSERT_EQ(messages.size(), 5u) << "pieces of " << piece;
    for (uint8_t i = 0; i < 5; ++i) {
      EXPECT_EQ(messages[i].type, i % 2 ? 'I' : 'O');
      EXPECT_EQ(messages[i].payload, Bytes(static_cast<size_t>(i) * 20, i));
    }
  }
}

TEST(EmulatorLinkTest, AnUnknownTypeIsAnErrorThatStays) {
  MessageReader reader;
  const Bytes good = EncodeMessage('I', nullptr, 0);
  const Bytes bad = {'X', 0, 0};
  reader.Feed(good.data(), good.size());
  reader.Feed(bad.data(), bad.size());
  reader.Feed(good.data(), good.size());
  Message out;
  EXPECT_EQ(reader.Next(out), MessageReader::Result::Message);
  // After an unknown type, every later Next returns Error, even though a good message follows in
  // the buffer.
  EXPECT_EQ(reader.Next(out), MessageReader::Result::Error);
  EXPECT_EQ(reader.Next(out), MessageReader::Result::Error);
  // The type byte alone is enough to tell.
  MessageReader early;
  const uint8_t z = 'Z';
  early.Feed(&z, 1);
  EXPECT_EQ(early.Next(out), MessageReader::Result::Error);
  // Clear drops the error and the buffered bytes, so the reader works again.
  early.Clear();
  early.Feed(good.data(), good.size());
  EXPECT_EQ(early.Next(out), MessageReader::Result::Message);
}

}  // namespace
}  // namespace vestrel::emulink

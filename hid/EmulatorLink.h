// Messages on the local socket between the tool and vestrel-emulator (or any program that plays
// the adaptor). Every message, both ways: type (1 byte), payload length (2 bytes, little-endian),
// payload.
//   'A' emulator -> tool, first message: vendor id, product id, output report length, input
//       report length (2 bytes little-endian each), then the product string in UTF-8.
//   'O' tool -> emulator: one output report as written, report ID first.
//   'I' emulator -> tool: one input report as a read returns it, report ID first.
// Any other type is a protocol error; the receiver closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vestrel::emulink {

constexpr uint8_t kAdaptorMessage = 'A';
constexpr uint8_t kOutputMessage = 'O';
constexpr uint8_t kInputMessage = 'I';
constexpr size_t kHeaderSize = 3;
constexpr size_t kMaxPayload = 0xFFFF;

struct Message {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

struct AdaptorHello {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t outputReportLength = 0;
  uint16_t inputReportLength = 0;
  std::string product;  // UTF-8, may be empty
};

// One message as bytes; empty when the payload does not fit the 2-byte length.
std::vector<uint8_t> EncodeMessage(uint8_t type, const uint8_t* payload, size_t length);
std::vector<uint8_t> EncodeHello(const AdaptorHello& hello);
// The 'A' payload; nothing when it is shorter than the four numbers.
std::optional<AdaptorHello> DecodeHello(const std::vector<uint8_t>& payload);

// Splits a byte stream into messages.
class MessageReader {
 public:
  enum class Result { NeedMore, Message, Error };

  void Feed(const uint8_t* data, size_t length);
  // Takes the next complete message into `out`. Error when the stream holds a message of a type
  // that is not A, O or I (the stream is useless after that).
  Result Next(Message& out);
  void Clear();

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

}  // namespace vestrel::emulink

/*
 * Builds and parses the socket messages. The encoders put a type byte and a little-endian 2-byte
 * length before the payload. MessageReader keeps fed bytes behind a read offset and hands out
 * whole messages one at a time. An unknown type latches an error until Clear.
 */
#include "hid/EmulatorLink.h"

namespace vestrel::emulink {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool KnownType(uint8_t type) {
  return type == kAdaptorMessage || type == kOutputMessage || type == kInputMessage;
}

}  // namespace

std::vector<uint8_t> EncodeMessage(uint8_t type, const uint8_t* payload, size_t length) {
  // A payload over 65535 bytes, or a null pointer with a nonzero length, yields an empty vector.
  if (length > kMaxPayload || (length > 0 && !payload)) return {};
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + length);
  out.push_back(type);
  PutU16(out, static_cast<uint16_t>(length));
  if (length > 0) out.insert(out.end(), payload, payload + length);
  return out;
}

std::vector<uint8_t> EncodeHello(const AdaptorHello& hello) {
  std::vector<uint8_t> payload;
  PutU16(payload, hello.vendorId);
  PutU16(payload, hello.productId);
  PutU16(payload, hello.outputReportLength);
  PutU16(payload, hello.inputReportLength);
  payload.insert(payload.end(), hello.product.begin(), hello.product.end());
  // Truncation cuts only the product string, after the 8 bytes of numbers, so the hello always
  // encodes.
  if (payload.size() > kMaxPayload) payload.resize(kMaxPayload);  // a product string of 64 KiB
  return EncodeMessage(kAdaptorMessage, payload.data(), payload.size());
}

std::optional<AdaptorHello> DecodeHello(const std::vector<uint8_t>& payload) {
  // The four 2-byte numbers take 8 bytes; whatever follows is the product string, possibly empty.
  if (payload.size() < 8) return std::nullopt;
  AdaptorHello hello;
  hello.vendorId = GetU16(payload.data());
  hello.productId = GetU16(payload.data() + 2);
  hello.outputReportLength = GetU16(payload.data() + 4);
  hello.inputReportLength = GetU16(payload.data() + 6);
  hello.product.assign(payload.begin() + 8, payload.end());
  return hello;
}

void MessageReader::Feed(const uint8_t* data, size_t length) {
  if (failed_ || length == 0 || !data) return;
  // Drop what has been taken before growing the buffer.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + length);
}

MessageReader::Result MessageReader::Next(Message& out) {
  if (failed_) return Result::Error;
  const size_t available = buffer_.size() - start_;
  if (available < 1) return Result::NeedMore;
  const uint8_t* head = buffer_.data() + start_;
  // The type is checked before the length has arrived, so an unknown first byte fails at once, and
  // every later call returns Error until Clear.
  if (!KnownType(head[0])) {
    failed_ = true;
    return Result::Error;
  }
  if (available < kHeaderSize) return Result::NeedMore;
  const size_t length = GetU16(head + 1);
  // A 10-byte payload needs 13 bytes available; with fewer, nothing is consumed.
  if (available < kHeaderSize + length) return Result::NeedMore;
  out.type = head[0];
  out.payload.assign(head + kHeaderSize, head + kHeaderSize + length);
  start_ += kHeaderSize + length;
  // Emptying the buffer once all of it is consumed keeps it from growing across messages.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Result::Message;
}

void MessageReader::Clear() {
  buffer_.clear();
  start_ = 0;
  failed_ = false;
}

}  // namespace vestrel::emulink

// The firmware package stored with each release of the catalogue: AES-256 in EAX mode over a
// content of two hexadecimal sections, each followed by the MD5 digest of its text.
//
// Content layout (offsets from 0, s1 = A - 32, s2 = B - 32):
//   0            4   A, little-endian: length of section 1 plus its digest
//   4            4   B, the same for section 2
//   8            s1  section 1: hexadecimal text, may be broken into lines by CR LF pairs
//   8 + s1       32  digest 1: MD5 of section 1 as stored, 32 lowercase hexadecimal characters
//   40 + s1      s2  section 2
//   40 + s1 + s2 32  digest 2
//   72 + s1 + s2     anything after is ignored
//
// The key is the decimal length of the package followed by the release's version text, in a zeroed
// 32-byte buffer; the nonce is "quartzfen" in a zeroed 32-byte buffer (all 32 bytes used); the
// header is empty and no tag is stored, so the digests are the only integrity check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ltc_cipher_descriptor;
struct ltc_hash_descriptor;

namespace vestrel {

constexpr size_t kPackageKeySize = 32;
constexpr size_t kPackageNonceSize = 32;
constexpr std::string_view kPackageNonce = "quartzfen";
constexpr size_t kPackageHeaderSize = 8;    // the two length words
constexpr size_t kDigestTextSize = 32;      // MD5 as hexadecimal text
constexpr size_t kPackageMinimumSize = 72;  // header and two digests

// Result texts of the decoding; "" is success.
namespace PackageResult {
inline constexpr const char* kError = "Error.";
inline constexpr const char* kFileError = "File Error.";
inline constexpr const char* kHash1Error = "Hash1 Error.";
inline constexpr const char* kHash2Error = "Hash2 Error.";
inline constexpr const char* kHtoDError = "HtoD Error.";
}  // namespace PackageResult

// EAX with the given cipher over `length` bytes, `in` and `out` distinct. The key and nonce texts
// are copied into zeroed 32-byte buffers and all 32 bytes of each are used. False when the cipher
// cannot be registered, a text is longer than 32 bytes, or the library refuses.
bool EaxDecrypt(const ltc_cipher_descriptor& cipher, std::string_view key, std::string_view nonce,
                const uint8_t* in, uint8_t* out, size_t length);
bool EaxEncrypt(const ltc_cipher_descriptor& cipher, std::string_view key, std::string_view nonce,
                const uint8_t* in, uint8_t* out, size_t length);

// The digest of the bytes as lowercase hexadecimal text ("%02x" per byte); "" when the hash cannot
// be registered or computed.
std::string HashToHex(const ltc_hash_descriptor& hash, std::span<const uint8_t> bytes);

// AES with the package nonce; `out` must hold as many bytes as `package`.
bool DecryptPackage(std::string_view key, std::span<const uint8_t> package, std::span<uint8_t> out);
bool EncryptPackage(std::string_view key, std::span<const uint8_t> content, std::span<uint8_t> out);
// MD5 as 32 lowercase hexadecimal characters; "" on a library failure.
std::string DigestHex(std::span<const uint8_t> bytes);

// The key text of a package: its length in decimal followed by the version text.
std::string PackageKeyText(size_t packageLength, std::string_view version);

// Drops every CR LF pair, as if the first pair were removed and the search started again from
// the beginning until none is left (so "\r\r\n\n" goes entirely), in one pass.
std::string RemoveLineBreaks(std::string_view text);

struct DecodedPackage {
  std::string result;  // "" on success, else one of PackageResult
  std::vector<uint8_t> image1;
  std::vector<uint8_t> image2;
};

// Decryption alone, for a caller that must decrypt while the package bytes are still valid.
// Result "" with `content` filled, "File Error." when the key text is longer than 32 bytes, or
// "Error." when the crypto library fails.
std::string DecryptPackageContent(std::span<const uint8_t> package, std::string_view version,
                                  std::vector<uint8_t>& content);
// The checks and the hexadecimal decoding of decrypted content.
DecodedPackage DecodeContent(std::span<const uint8_t> content);
// Both: package bytes and version text in, two images or a result text out.
DecodedPackage DecodePackage(std::span<const uint8_t> package, std::string_view version);

// Making packages (the authoring tool and test fixtures). The options make damaged packages.
struct EncodeOptions {
  size_t lineBreakEvery = 0;  // CR LF after every N hexadecimal characters of each section
  bool uppercaseHex = false;  // section digits in capitals (they decode the same)
  // Section text written instead of the images' hexadecimal text (digests follow the text).
  std::optional<std::string> section1Text;
  std::optional<std::string> section2Text;
  // Digest text written instead of the computed one; cut or padded with '0' to 32 characters.
  std::optional<std::string> digest1;
  std::optional<std::string> digest2;
  bool capitalDigest1 = false;  // the computed digest 1 in capitals
  // Length words written instead of the true ones.
  std::optional<uint32_t> lengthWord1;
  std::optional<uint32_t> lengthWord2;
  std::string trailing;  // bytes appended after digest 2
  size_t cutEnd = 0;     // bytes dropped from the end of the content before encryption
};

// Returns "" and fills `package`, "File Error." when the key text would be longer than 32 bytes,
// or "Error." when the crypto library fails.
std::string EncodePackage(std::span<const uint8_t> image1, std::span<const uint8_t> image2,
                          std::string_view version, const EncodeOptions& options,
                          std::vector<uint8_t>& package);

}  // namespace vestrel

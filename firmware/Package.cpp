/*
 * Packs two firmware images into an encrypted package and unpacks them again. DecodePackage first
 * runs DecryptPackageContent, which derives the key text from the package length and version and
 * runs AES-EAX. It then runs DecodeContent, which reads the two length words, checks each
 * section's MD5 text against its stored digest and decodes the hexadecimal sections into images.
 * EncodePackage builds the same layout in reverse and can write damaged fields through
 * EncodeOptions. Both directions share RunEax, which registers the cipher and copies key and nonce
 * into zeroed 32-byte buffers.
 */
#include "firmware/Package.h"

#include <tomcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "core/Text.h"
#include "firmware/Utils.h"

namespace vestrel {
namespace {

using Buffer32 = std::array<unsigned char, 32>;

// The buffer is zeroed before the length check, so a refused text still leaves no bytes from an
// earlier use. A text of 32 bytes or fewer is copied and padded with zeros to the full 32.
bool FillBuffer(Buffer32& buffer, std::string_view text) {
  buffer.fill(0);
  if (text.size() > buffer.size()) return false;
  std::memcpy(buffer.data(), text.data(), text.size());
  return true;
}

enum class Direction { Decrypt, Encrypt };

bool RunEax(Direction direction, const ltc_cipher_descriptor& cipher, std::string_view key,
            std::string_view nonce, const uint8_t* in, uint8_t* out, size_t length) {
  // Registering a cipher that is already registered yields its existing index, so calling this for
  // every package is harmless.
  const int index = register_cipher(&cipher);
  if (index == -1) return false;
  Buffer32 keyBuffer;
  Buffer32 nonceBuffer;
  if (!FillBuffer(keyBuffer, key) || !FillBuffer(nonceBuffer, nonce)) return false;
  // The state holds expanded keys for the counter and the MACs: a few kilobytes, kept off the
  // stack of the caller.
  auto state = std::make_unique<eax_state>();
  // The full 32-byte key buffer selects AES-256. The header is empty and no tag is computed
  // afterwards, so the output length always equals the input length.
  if (eax_init(state.get(), index, keyBuffer.data(), keyBuffer.size(), nonceBuffer.data(),
               nonceBuffer.size(), nullptr, 0) != CRYPT_OK)
    return false;
  // Zero-length input stops after init, so the library never sees a zero-length buffer.
  if (length == 0) return true;
  const int rc = direction == Direction::Decrypt
                     ? eax_decrypt(state.get(), in, out, static_cast<unsigned long>(length))
                     : eax_encrypt(state.get(), in, out, static_cast<unsigned long>(length));
  return rc == CRYPT_OK;
}

// Reads a little-endian word. For example, bytes 28 00 00 00 give 40. The caller must guarantee
// that offset + 3 lies inside the span.
uint32_t ReadWord(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Decodes one section after its line breaks are dropped. False for an empty, odd-length or
// non-hexadecimal section.
bool DecodeSection(std::string_view section, std::vector<uint8_t>& image) {
  // Only an LF can start a removal: a section without one is decoded where it is, not copied.
  std::string withoutBreaks;
  std::string_view digits = section;
  if (section.find('\n') != std::string_view::npos) {
    withoutBreaks = RemoveLineBreaks(section);
    digits = withoutBreaks;
  }
  // Two digits make one byte. A result of zero or fewer bytes from HexToBytes counts as failure,
  // and the image is cleared so that no partial bytes leak out.
  image.assign(digits.size() / 2, 0);
  const int64_t count = HexToBytes(digits, image);
  if (count <= 0) {
    image.clear();
    return false;
  }
  return true;
}

// A CR LF is inserted only before a further digit, so no break trails the text. For example, bytes
// a1 b2 c3 with lineBreakEvery 4 give "a1b2\r\nc3".
std::string HexText(std::span<const uint8_t> bytes, bool upper, size_t lineBreakEvery) {
  const char* digits = upper ? kHexDigitsUpper : kHexDigitsLower;
  std::string text;
  // Each break adds two characters per lineBreakEvery digits, and there are 2 × size digits in
  // all. That gives 4 × size / every extra characters.
  text.reserve(bytes.size() * 2 + (lineBreakEvery ? bytes.size() * 4 / lineBreakEvery : 0));
  size_t column = 0;
  auto put = [&](char c) {
    if (lineBreakEvery != 0 && column == lineBreakEvery) {
      text += "\r\n";
      column = 0;
    }
    text += c;
    ++column;
  };
  for (uint8_t b : bytes) {
    put(digits[b >> 4]);
    put(digits[b & 0x0F]);
  }
  return text;
}

std::string FixedDigest(std::string text) {
  // Cuts or pads with '0' to exactly 32 characters. For example, "abc" becomes "abc" followed by
  // 29 zeros.
  text.resize(kDigestTextSize, '0');
  return text;
}

}  // namespace

bool EaxDecrypt(const ltc_cipher_descriptor& cipher, std::string_view key, std::string_view nonce,
                const uint8_t* in, uint8_t* out, size_t length) {
  return RunEax(Direction::Decrypt, cipher, key, nonce, in, out, length);
}

bool EaxEncrypt(const ltc_cipher_descriptor& cipher, std::string_view key, std::string_view nonce,
                const uint8_t* in, uint8_t* out, size_t length) {
  return RunEax(Direction::Encrypt, cipher, key, nonce, in, out, length);
}

std::string HashToHex(const ltc_hash_descriptor& hash, std::span<const uint8_t> bytes) {
  const int index = register_hash(&hash);
  if (index == -1) return {};
  std::array<unsigned char, MAXBLOCKSIZE> digest{};
  unsigned long digestLength = digest.size();
  // A one-byte placeholder means hash_memory gets a non-null pointer even for an empty span.
  static const unsigned char kNothing = 0;
  const unsigned char* data = bytes.empty() ? &kNothing : bytes.data();
  if (hash_memory(index, data, bytes.size(), digest.data(), &digestLength) != CRYPT_OK) return {};
  std::string text;
  text.reserve(digestLength * 2);
  // The second bound keeps the loop inside the array even if the library reports a longer length.
  for (unsigned long i = 0; i < digestLength && i < digest.size(); ++i)
    AppendHexByte(text, digest[i], false);
  return text;
}

bool DecryptPackage(std::string_view key, std::span<const uint8_t> package,
                    std::span<uint8_t> out) {
  // EAX without a tag neither grows nor shrinks the data, so out needs only package.size() bytes.
  if (out.size() < package.size()) return false;
  return EaxDecrypt(aes_desc, key, kPackageNonce, package.data(), out.data(), package.size());
}

bool EncryptPackage(std::string_view key, std::span<const uint8_t> content,
                    std::span<uint8_t> out) {
  if (out.size() < content.size()) return false;
  return EaxEncrypt(aes_desc, key, kPackageNonce, content.data(), out.data(), content.size());
}

std::string DigestHex(std::span<const uint8_t> bytes) {
  return HashToHex(md5_desc, bytes);
}

std::string PackageKeyText(size_t packageLength, std::string_view version) {
  // For example, length 1234 with version "1.5" gives "12341.5". The length used is that of the
  // encrypted package, which equals the content length.
  std::string key = std::to_string(packageLength);
  key.append(version);
  return key;
}

std::string RemoveLineBreaks(std::string_view text) {
  // Removing a pair can join a CR before it with an LF after it ("\r\r\n\n"), which the repeated
  // search from the start then removes too. Whatever the order of removals, the text left is the
  // same; keeping the output as a stack gives it in one pass: an LF that meets a CR on top of the
  // output cancels it. Everything between two LFs goes over whole.
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    const size_t lf =
        found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    out.append(text.data() + from, lf - from);
    if (lf == text.size()) break;
    if (!out.empty() && out.back() == '\r')
      out.pop_back();
    else
      out.push_back('\n');
    from = lf + 1;
  }
  return out;
}

std::string DecryptPackageContent(std::span<const uint8_t> package, std::string_view version,
                                  std::vector<uint8_t>& content) {
  try {
    // Sized before the key check, so content already has the package's size even when a result
    // text is returned.
    content.assign(package.size(), 0);
    const std::string key = PackageKeyText(package.size(), version);
    // A key text that does not fit the 32-byte key buffer is refused rather than cut: no release
    // made for this tool can have one.
    if (key.size() > kPackageKeySize) return PackageResult::kFileError;
    if (!DecryptPackage(key, package, content)) return PackageResult::kError;
    return {};
  } catch (const std::bad_alloc&) {
    content.clear();
    return PackageResult::kError;
  }
}

DecodedPackage DecodeContent(std::span<const uint8_t> content) {
  DecodedPackage decoded;
  try {
    const size_t length = content.size();
    // The minimum size covers the header and both digests. Checking it first keeps both ReadWord
    // calls inside the span.
    if (length < kPackageMinimumSize) {
      decoded.result = PackageResult::kFileError;
      return decoded;
    }
    // Each stored word counts its section plus the 32 digest characters, so 32 is subtracted. For
    // example, with length 100, A = 40 and B = 44 give s1 = 8 and s2 = 12. Then 72 + 20 = 92 fits,
    // and the last 8 bytes are ignored.
    const int64_t s1 = static_cast<int64_t>(ReadWord(content, 0)) - 32;
    const int64_t s2 = static_cast<int64_t>(ReadWord(content, 4)) - 32;
    // The signed arithmetic lets a word below 32 be rejected instead of wrapping. Once this check
    // passes, every view below lies inside the content.
    if (s1 < 0 || s2 < 0 || 72 + s1 + s2 > static_cast<int64_t>(length)) {
      decoded.result = PackageResult::kFileError;
      return decoded;
    }
    const auto text = [&](size_t offset, size_t size) {
      return std::string_view(reinterpret_cast<const char*>(content.data()) + offset, size);
    };
    const size_t n1 = static_cast<size_t>(s1);
    const size_t n2 = static_cast<size_t>(s2);
    const std::string_view section1 = text(kPackageHeaderSize, n1);
    const std::string_view digest1 = text(kPackageHeaderSize + n1, kDigestTextSize);
    const std::string_view section2 = text(kPackageHeaderSize + n1 + kDigestTextSize, n2);
    const std::string_view digest2 =
        text(kPackageHeaderSize + n1 + kDigestTextSize + n2, kDigestTextSize);

    // The digest covers the section text as stored, line breaks and letter case included. The
    // comparison is exact, so a digest written in capitals fails as Hash1 Error.
    const std::string computed1 = DigestHex(AsBytes(section1));
    if (computed1.empty()) {
      decoded.result = PackageResult::kError;
      return decoded;
    }
    if (computed1 != digest1) {
      decoded.result = PackageResult::kHash1Error;
      return decoded;
    }
    // Section 2 is programmed too; an unverified section could leave the ESC unusable.
    if (DigestHex(AsBytes(section2)) != digest2) {
      decoded.result = PackageResult::kHash2Error;
      return decoded;
    }
    // Both images are cleared when either one fails, so a caller never gets one image alone.
    if (!DecodeSection(section1, decoded.image1) || !DecodeSection(section2, decoded.image2)) {
      decoded.image1.clear();
      decoded.image2.clear();
      decoded.result = PackageResult::kHtoDError;
      return decoded;
    }
    decoded.result.clear();
    return decoded;
  } catch (const std::bad_alloc&) {
    return DecodedPackage{PackageResult::kError, {}, {}};
  }
}

DecodedPackage DecodePackage(std::span<const uint8_t> package, std::string_view version) {
  std::vector<uint8_t> content;
  std::string result = DecryptPackageContent(package, version, content);
  // Decoding runs only after decryption succeeded. A decryption failure returns its result text
  // with both images empty.
  if (!result.empty()) return DecodedPackage{std::move(result), {}, {}};
  return DecodeContent(content);
}

std::string EncodePackage(std::span<const uint8_t> image1, std::span<const uint8_t> image2,
                          std::string_view version, const EncodeOptions& options,
                          std::vector<uint8_t>& package) {
  package.clear();
  try {
    // Given section text replaces the image's hex. The digest is then computed over that text,
    // unless it is overridden as well.
    const std::string section1 =
        options.section1Text ? *options.section1Text
                             : HexText(image1, options.uppercaseHex, options.lineBreakEvery);
    const std::string section2 =
        options.section2Text ? *options.section2Text
                             : HexText(image2, options.uppercaseHex, options.lineBreakEvery);
    // Keeps size + 32 within a uint32_t length word.
    if (section1.size() > UINT32_MAX - 32 || section2.size() > UINT32_MAX - 32)
      return PackageResult::kFileError;

    std::string digest1;
    if (options.digest1) {
      digest1 = FixedDigest(*options.digest1);
    } else {
      digest1 = DigestHex(AsBytes(section1));
      if (digest1.empty()) return PackageResult::kError;
      // Only the letters a–f are raised, so the decoder's exact comparison rejects this digest.
      if (options.capitalDigest1)
        std::transform(digest1.begin(), digest1.end(), digest1.begin(),
                       [](char c) { return (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c; });
    }
    std::string digest2 =
        options.digest2 ? FixedDigest(*options.digest2) : DigestHex(AsBytes(section2));
    if (digest2.empty()) return PackageResult::kError;

    std::vector<uint8_t> content;
    content.reserve(kPackageMinimumSize + section1.size() + section2.size() +
                    options.trailing.size());
    // A given length word replaces the true one. This is how packages whose bounds fail in
    // DecodeContent are built.
    AppendWord(content, options.lengthWord1.value_or(static_cast<uint32_t>(section1.size() + 32)));
    AppendWord(content, options.lengthWord2.value_or(static_cast<uint32_t>(section2.size() + 32)));
    for (const std::string* part : std::initializer_list<const std::string*>{
             &section1, &digest1, &section2, &digest2, &options.trailing})
      content.insert(content.end(), part->begin(), part->end());
    // The cut is clamped to the content size, so a cutEnd larger than the content leaves it empty
    // instead of underflowing.
    content.resize(content.size() - std::min(options.cutEnd, content.size()));

    // The key is taken from the size after trailing bytes and cutEnd are applied. EAX keeps that
    // size, so the decoder's package.size() yields the same key text.
    const std::string key = PackageKeyText(content.size(), version);
    if (key.size() > kPackageKeySize) return PackageResult::kFileError;
    std::vector<uint8_t> encrypted(content.size());
    if (!EncryptPackage(key, content, encrypted)) return PackageResult::kError;
    package = std::move(encrypted);
    return {};
  } catch (const std::bad_alloc&) {
    package.clear();
    return PackageResult::kError;
  }
}

}  // namespace vestrel

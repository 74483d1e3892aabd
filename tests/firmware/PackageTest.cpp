/*
 * Tests the firmware package code: hex text decoding, removal of CR LF pairs, the MD5 digest text,
 * the key text, and the round trip through EncodePackage and DecodePackage. EncodePackage builds a
 * package from two images and a version text, and EncodeOptions can distort that output on
 * purpose. Each decoding case then expects one of two outcomes: an empty result with both images
 * back, or one named error with both images empty. The EAX helpers are checked against stored
 * fixture files and for how they fill key and nonce.
 */
#include "firmware/Package.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <fstream>
#include <iterator>
#include <random>

#include "firmware/Utils.h"

namespace vestrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a recognisable image in which byte i is seed + 7·i, wrapping at 256; Pattern(3, 1) is {1,
// 8, 15}.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Reads a whole file as raw bytes. A file that cannot be opened fails the test but still returns
// an empty vector, so callers check for emptiness.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The cases pin down the return codes. A positive count means that many bytes were decoded, -2
// means an odd number of digits, and -1 means a bad digit or empty text. Any prefix of good pairs
// is already written when a bad pair stops decoding.
TEST(HexToBytes, DecodesPairsAndReportsBadText) {
  struct Case {
    std::string text;
    int64_t result;
    Bytes written;  // the bytes expected at the start of the buffer
  };
  const std::vector<Case> cases = {
      {"0A1b", 2, {0x0A, 0x1B}},
      {"F", -1, {}},
      {"ABC", -2, {}},
      {"G0", -1, {}},
      {"", -1, {}},
      {"0G", -1, {}},
      {"G0A", -2, {}},  // the odd length is reported before the bad digit
      {"00ff7E80", 4, {0x00, 0xFF, 0x7E, 0x80}},
      {"12 4", -1, {0x12}},  // bytes before the bad pair stay written
      {std::string("12\0\x34", 4), -1, {0x12}},
      {"1234\r\n", -1, {0x12, 0x34}},  // line breaks are the caller's job
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer is one byte larger than the pairs need, so a too-small buffer never decides these
    // cases. For "ABC" that is 3/2 + 1 = 2 bytes, all preset to 0xEE.
    Bytes out(c.text.size() / 2 + 1, 0xEE);
    EXPECT_EQ(HexToBytes(c.text, out), c.result);
    // Only the expected prefix is compared, so bytes after it may hold anything.
    EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), out.begin()));
  }
}

// Four digits need two bytes but only one is given. The refusal must come before any byte is
// written, so the 0xEE filler survives.
TEST(HexToBytes, RefusesABufferThatIsTooSmallWithoutWriting) {
  Bytes out(1, 0xEE);
  EXPECT_EQ(HexToBytes("0A1B", out), -1);
  EXPECT_EQ(out[0], 0xEE);
}

// Covers all 256 char values, including those above 127, against a plain reference mapping of both
// letter cases.
TEST(HexNibble, EveryCharacter) {
  for (int c = 0; c < 256; ++c) {
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
    EXPECT_EQ(HexNibble(static_cast<char>(c)), expected) << c;
  }
}

// Removal exactly as described: find the first CR LF pair, remove it, search again from the start.
std::string RemoveLineBreaksSlowly(std::string text) {
  // Each erase can join a CR before the removed pair with an LF after it. Searching again from the
  // start therefore collapses "\r\r\n\n" to "", not to "\r\n".
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
    text.erase(at, 2);
  return text;
}

// The fixed cases check both the real function and the slow reference against known answers. The
// random part then compares the two on many strings.
TEST(RemoveLineBreaks, AgreesWithRepeatedSearchFromTheStart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"\r\n", ""},
      {"\r\r\n\n", ""},
      {"\r\r\r\n\n\n", ""},
      {"\n\r", "\n\r"},
      {"\r\r\n", "\r"},
      {"\r\n\n", "\n"},
      {"0A\r\n1B", "0A1B"},
      {"0A\r\r\n\n1B", "0A1B"},
      {"a\rb\n", "a\rb\n"},
      {"\r\n\r\n", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(RemoveLineBreaks(text), expected);
    EXPECT_EQ(RemoveLineBreaksSlowly(text), expected);
  }
  // A fixed seed makes the 2000 random strings the same on every run. Each string is 0 to 23
  // characters drawn from CR, LF and 'a', so new pairs form often.
  std::mt19937 random(7);
  const char alphabet[] = {'\r', '\n', 'a'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text)
      c = alphabet[random() % 3];
    // ASSERT stops at the first disagreement, and PrintToString shows the control characters
    // escaped.
    ASSERT_EQ(RemoveLineBreaks(text), RemoveLineBreaksSlowly(text))
        << ::testing::PrintToString(text);
  }
}

// The expected texts are the MD5 digests of the empty input and of "abc", written as 32 lowercase
// hex digits.
TEST(Package, DigestIsLowercaseMd5Text) {
  EXPECT_EQ(DigestHex({}), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string abc = "abc";
  EXPECT_EQ(DigestHex({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}),
            "900150983cd24fb0d6963f7d28e17f72");
}

// The package length is written in decimal with the version text appended unchanged. A zero length
// with an empty version still gives "0".
TEST(Package, KeyTextIsTheDecimalLengthAndTheVersion) {
  EXPECT_EQ(PackageKeyText(1234, "V2.1"), "1234V2.1");
  EXPECT_EQ(PackageKeyText(0, ""), "0");
}

// One decoding case. An empty result means success; on any error both expected images are empty.
struct DecodeCase {
  const char* name;
  EncodeOptions options;
  std::string result;
  Bytes image1;  // expected images on success
  Bytes image2;
};

// image1 is 40 bytes, so its section holds 80 hex digits; image2 is 9 bytes. The "one too long"
// case sets the first length word to 80 + 32 + 1 = 113. Every failing case expects a specific
// message: "File Error." for layout, "Hash1 Error." or "Hash2 Error." for digests, and "HtoD
// Error." for section text that is not hex once CR LF pairs are gone.
TEST(Package, DecodingChecksTheLayout) {
  const Bytes image1 = Pattern(40, 1);
  const Bytes image2 = Pattern(9, 200);
  const std::string version = "2.1";
  auto with = [](auto change) {
    EncodeOptions options;
    change(options);
    return options;
  };
  const std::vector<DecodeCase> cases = {
      {"exact length", {}, "", image1, image2},
      {"trailing bytes ignored", with([](EncodeOptions& o) { o.trailing = "garbage\r\n"; }), "",
       image1, image2},
      {"capital section digits", with([](EncodeOptions& o) { o.uppercaseHex = true; }), "", image1,
       image2},
      {"CR LF every 8 digits", with([](EncodeOptions& o) { o.lineBreakEvery = 8; }), "", image1,
       image2},
      {"CR LF every digit", with([](EncodeOptions& o) { o.lineBreakEvery = 1; }), "", image1,
       image2},
      {"nested CR LF pairs",
       with([](EncodeOptions& o) {
         // With repeated removal, "0A\r\r\n\n1B\r\n" becomes "0A1B", giving {0x0A, 0x1B}. The
         // second section "\r\nFF" becomes "FF", giving {0xFF}.
         o.section1Text = "0A\r\r\n\n1B\r\n";
         o.section2Text = "\r\nFF";
       }),
       "",
       {0x0A, 0x1B},
       {0xFF}},
      {"one byte short", with([](EncodeOptions& o) { o.cutEnd = 1; }), "File Error.", {}, {}},
      {"length word 31", with([](EncodeOptions& o) { o.lengthWord1 = 31; }), "File Error.", {}, {}},
      {"second length word 31",
       with([](EncodeOptions& o) { o.lengthWord2 = 31; }),
       "File Error.",
       {},
       {}},
      {"length word 0", with([](EncodeOptions& o) { o.lengthWord1 = 0; }), "File Error.", {}, {}},
      {"huge length words",
       with([](EncodeOptions& o) {
         o.lengthWord1 = 0xFFFFFFFF;
         o.lengthWord2 = 0xFFFFFFFF;
       }),
       "File Error.",
       {},
       {}},
      {"length word one too long",
       with([](EncodeOptions& o) { o.lengthWord1 = 80 + 32 + 1; }),
       "File Error.",
       {},
       {}},
      {"capital digest 1",
       with([](EncodeOptions& o) { o.capitalDigest1 = true; }),
       "Hash1 Error.",
       {},
       {}},
      {"wrong digest 1",
       with([](EncodeOptions& o) { o.digest1 = "0123456789abcdef0123456789abcdef"; }),
       "Hash1 Error.",
       {},
       {}},
      {"wrong digest 2",
       with([](EncodeOptions& o) { o.digest2 = "0123456789abcdef0123456789abcdef"; }),
       "Hash2 Error.",
       {},
       {}},
      {"lone LF", with([](EncodeOptions& o) { o.section1Text = "0A\n1B"; }), "HtoD Error.", {}, {}},
      {"lone CR", with([](EncodeOptions& o) { o.section2Text = "0A\r1B"; }), "HtoD Error.", {}, {}},
      {"LF CR", with([](EncodeOptions& o) { o.section1Text = "0A\n\r1B"; }), "HtoD Error.", {}, {}},
      {"blank", with([](EncodeOptions& o) { o.section1Text = "0A 1B"; }), "HtoD Error.", {}, {}},
      {"zero byte",
       with([](EncodeOptions& o) {
         // The explicit length 4 keeps the embedded zero byte, which a plain C string literal
         // would end at.
         o.section1Text = std::string(
             "0A\0"
             "1",
             4);
       }),
       "HtoD Error.",
       {},
       {}},
      {"odd digits", with([](EncodeOptions& o) { o.section2Text = "0A1"; }), "HtoD Error.", {}, {}},
      {"empty section 1",
       with([](EncodeOptions& o) { o.section1Text = ""; }),
       "HtoD Error.",
       {},
       {}},
      {"empty section 2",
       with([](EncodeOptions& o) { o.section2Text = ""; }),
       "HtoD Error.",
       {},
       {}},
      {"section of line breaks only",
       with([](EncodeOptions& o) { o.section1Text = "\r\n\r\n"; }),
       "HtoD Error.",
       {},
       {}},
      {"one digit", with([](EncodeOptions& o) { o.section1Text = "A"; }), "HtoD Error.", {}, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes package;
    // Encoding must succeed for every case, so any failure the test sees comes from DecodePackage.
    ASSERT_EQ(EncodePackage(image1, image2, version, c.options, package), "");
    const DecodedPackage decoded = DecodePackage(package, version);
    EXPECT_EQ(decoded.result, c.result);
    EXPECT_EQ(decoded.image1, c.image1);
    EXPECT_EQ(decoded.image2, c.image2);
  }
}

// With a CR LF after every 32 digits the package grows, yet both packages decode to the same
// image1.
TEST(Package, LineBreaksChangeTheDigestButNotTheImage) {
  const Bytes image1 = Pattern(64, 3);
  const Bytes image2 = Pattern(16, 4);
  EncodeOptions broken;
  broken.lineBreakEvery = 32;
  Bytes plainPackage, brokenPackage;
  ASSERT_EQ(EncodePackage(image1, image2, "1", {}, plainPackage), "");
  ASSERT_EQ(EncodePackage(image1, image2, "1", broken, brokenPackage), "");
  EXPECT_NE(plainPackage.size(), brokenPackage.size());
  EXPECT_EQ(DecodePackage(plainPackage, "1").image1, DecodePackage(brokenPackage, "1").image1);

  // The digest of the section without its line breaks does not match the stored text.
  std::string section;
  // Builds image1 as lowercase hex with no line breaks; a byte 0x3A becomes "3a".
  for (uint8_t b : image1) {
    static const char* digits = "0123456789abcdef";
    section += digits[b >> 4];
    section += digits[b & 15];
  }
  // Storing the digest of the break-free text makes decoding fail. The stored digest must
  // therefore cover the section text as it stands, line breaks included.
  broken.digest1 = DigestHex({reinterpret_cast<const uint8_t*>(section.data()), section.size()});
  ASSERT_EQ(EncodePackage(image1, image2, "1", broken, brokenPackage), "");
  EXPECT_EQ(DecodePackage(brokenPackage, "1").result, "Hash1 Error.");
}

// Covers three kinds of input that must not decode: a different version text, a package whose
// length no longer matches, and packages too short to hold anything valid.
TEST(Package, WrongKeyOrShortContentIsRefused) {
  Bytes good;
  ASSERT_EQ(EncodePackage(Pattern(30, 1), Pattern(30, 2), "1.0", {}, good), "");
  // Another version text decrypts to unreadable content that the checks reject.
  const DecodedPackage wrongVersion = DecodePackage(good, "1.1");
  // Either error is accepted, because which check first meets the wrongly decrypted bytes is not
  // fixed.
  EXPECT_TRUE(wrongVersion.result == "File Error." || wrongVersion.result == "Hash1 Error.")
      << wrongVersion.result;
  // The key holds the length: the same content one byte longer decrypts differently.
  Bytes longer = good;
  // One extra byte changes the decimal length in the key text, so the whole content decrypts
  // differently and is refused.
  longer.push_back(0);
  EXPECT_NE(DecodePackage(longer, "1.0").result, "");

  // Filler packages of 0, 1 and 71 bytes are each expected to give "File Error.".
  for (size_t size : {0, 1, 71}) {
    const DecodedPackage tooShort = DecodePackage(Bytes(size, 0x55), "1.0");
    EXPECT_EQ(tooShort.result, "File Error.") << size;
  }
}

TEST(Package, KeyTextLongerThanTheKeyIsRefused) {
  const Bytes image1 = Pattern(20, 5);
  const Bytes image2 = Pattern(20, 6);
  Bytes package;
  // Find the longest version text whose key still fits: 32 bytes exactly decode.
  std::string version(30, 'v');
  // The loop shortens the version one character at a time until encoding accepts it. The key text
  // is the decimal package size followed by the version, so the longest accepted version fills the
  // key exactly.
  while (EncodePackage(image1, image2, version, {}, package) != "")
    version.pop_back();
  EXPECT_EQ(PackageKeyText(package.size(), version).size(), 32u);
  EXPECT_EQ(DecodePackage(package, version).result, "");
  EXPECT_EQ(DecodePackage(package, version).image1, image1);
  // One byte more does not fit: refused, never written past the key buffer.
  EXPECT_EQ(EncodePackage(image1, image2, version + "v", {}, package), "File Error.");
  EXPECT_EQ(DecodePackage(package, version + "v").result, "File Error.");
  // A 200-character version is far past the key size and must be refused, not truncated.
  EXPECT_EQ(DecodePackage(package, std::string(200, 'x')).result, "File Error.");
}

TEST(Package, LargePackageRoundTrip) {
  // Half a megabyte of image, broken into short lines: a quadratic removal of the line breaks
  // would not finish in any reasonable time.
  const Bytes image1 = Pattern(512 * 1024, 9);
  const Bytes image2 = Pattern(64 * 1024, 10);
  EncodeOptions options;
  options.lineBreakEvery = 2;
  Bytes package;
  ASSERT_EQ(EncodePackage(image1, image2, "9.9", options, package), "");
  // There are 589,824 image bytes, giving 1,179,648 digits. A CR LF after every two digits adds
  // 1,179,648 more characters, about 2.36 million in total, which is above the 2 MiB bound.
  EXPECT_GT(package.size(), 2u * 1024 * 1024);
  const DecodedPackage decoded = DecodePackage(package, "9.9");
  EXPECT_EQ(decoded.result, "");
  EXPECT_EQ(decoded.image1, image1);
  EXPECT_EQ(decoded.image2, image2);
}

TEST(Package, EaxMatchesAnIndependentImplementation) {
  // Written once by tests/firmware/make_fixture.py with pycryptodome's EAX.
  const std::string data = VESTREL_FIRMWARE_TEST_DATA;
  const Bytes package = ReadFile(data + "/fixture.pkg");
  const Bytes image1 = ReadFile(data + "/fixture_image1.bin");
  const Bytes image2 = ReadFile(data + "/fixture_image2.bin");
  ASSERT_FALSE(package.empty());
  // The version text here must be the one the fixture was made with, since it forms part of the
  // key.
  const DecodedPackage decoded = DecodePackage(package, "F-1.2.3");
  EXPECT_EQ(decoded.result, "");
  EXPECT_EQ(decoded.image1, image1);
  EXPECT_EQ(decoded.image2, image2);

  // And encoding the same content gives the same bytes.
  EncodeOptions options;
  options.lineBreakEvery = 32;
  Bytes encoded;
  // Byte-for-byte equality with the fixture requires encoding to give the same output whenever the
  // images, version and options are the same.
  ASSERT_EQ(EncodePackage(image1, image2, "F-1.2.3", options, encoded), "");
  EXPECT_EQ(encoded, package);
}

// Shows that key and nonce are both zero-filled up to 32 bytes. A trailing zero byte on the key
// changes nothing, a different nonce changes the output, and 33 bytes of either is refused.
TEST(Package, EaxHelpersUseAllThirtyTwoBytesOfKeyAndNonce) {
  const Bytes plain = Pattern(50, 1);
  Bytes a(plain.size()), b(plain.size());
  ASSERT_TRUE(EaxEncrypt(aes_desc, "key", "nonce", plain.data(), a.data(), plain.size()));
  ASSERT_TRUE(
      EaxEncrypt(aes_desc, std::string("key\0", 4), "nonce", plain.data(), b.data(), plain.size()));
  EXPECT_EQ(a, b) << "the key buffer is zero-filled";
  ASSERT_TRUE(EaxEncrypt(aes_desc, "key", "nonce2", plain.data(), b.data(), plain.size()));
  EXPECT_NE(a, b);
  Bytes back(plain.size());
  ASSERT_TRUE(EaxDecrypt(aes_desc, "key", "nonce", a.data(), back.data(), a.size()));
  EXPECT_EQ(back, plain);
  // The 33-byte key or nonce is refused even for a one-byte input.
  EXPECT_FALSE(EaxDecrypt(aes_desc, std::string(33, 'k'), "nonce", a.data(), back.data(), 1));
  EXPECT_FALSE(EaxDecrypt(aes_desc, "key", std::string(33, 'n'), a.data(), back.data(), 1));
}

}  // namespace
}  // namespace vestrel

/*
 * Checks Base64 and hexadecimal in both directions, mostly against fixed tables, so that exact
 * output and exact error texts, offsets included, are pinned. Decoders return a result, and each
 * table loop settles success or failure with an assertion before it reads the value or the error.
 * The decoder that skips line breaks has a table of its own, where a null expected text means
 * refusal and the error text is left open.
 */
#include "host/common/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex::encoding {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    auto d = base64Decode(c.encoded);
    ASSERT_TRUE(d) << c.encoded << ": " << d.error().text();
    EXPECT_EQ(*d, c.plain);
  }
}

// 256 bytes make 85 groups of three and one byte over, so the round trip covers a padded tail as
// well as every byte value.
TEST(Base64, AllBytesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string text = base64Encode(all);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(base64Decode(text).value(), all);
  // The bits 11111011 11111111 split into 62, 63 and, with two zero bits added, 60: that is +, /
  // and 8, then one = for the absent third byte.
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

// The offset is that of the first character that cannot continue the text, or the length when the
// text ends too early: "Zg" gives 2, "Zg=a" gives 3.
TEST(Base64, Refusals) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zg", "illegal base64 data at input byte 2"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"====", "illegal base64 data at input byte 0"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9v\n", "illegal base64 data at input byte 4"},
      {"Zm 9v", "illegal base64 data at input byte 2"},
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {"Zm-_", "illegal base64 data at input byte 2"},  // URL alphabet
      {"Zg=a", "illegal base64 data at input byte 3"},
      {"Zm9=v", "illegal base64 data at input byte 4"},
      {"Zm9vY", "illegal base64 data at input byte 5"},
  };
  for (const auto& c : cases) {
    auto d = base64Decode(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text(), c.error) << c.text;
  }
}

TEST(Base64, LineBreaksSkippedWhereAsked) {
  struct {
    const char* text;
    const char* plain;  // nullptr: refused
  } cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"},
      {"\nZ\rm\n9\r\nv", "foo"},
      {"Zg=\n=", "f"},
      {"\r\n", ""},
      {"Zm 9v", nullptr},
      {"Zm9v\t", nullptr},
      {"Zg==\nZg==", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = base64DecodeSkippingLineBreaks(c.text);
    if (c.plain == nullptr) {
      EXPECT_FALSE(d);
    } else {
      ASSERT_TRUE(d) << d.error().text();
      EXPECT_EQ(*d, c.plain);
    }
  }
}

TEST(Hex, EncodeLowerCaseDecodeBothCases) {
  EXPECT_EQ(hexEncode(""), "");
  // The length is passed because the literal begins with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(hexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(hexDecode("0001abff").value(), std::string("\x00\x01\xab\xff", 4));
  EXPECT_EQ(hexDecode("DEADbeef").value(), "\xde\xad\xbe\xef");
  EXPECT_EQ(hexDecode("").value(), "");
}

// An odd length is reported without an offset; "0x00" has an even length, so its x is named at
// offset 1.
TEST(Hex, Refusals) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "odd length hex string"},         {"zz", "invalid hex byte at offset 0"},
      {"0g", "invalid hex byte at offset 1"},   {"00 11", "invalid hex byte at offset 2"},
      {"0x00", "invalid hex byte at offset 1"},
  };
  for (const auto& c : cases) {
    auto d = hexDecode(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorvex::encoding

/*
 * Tests manifest signing and the base64 helpers. Each test starts from a freshly made key pair and
 * a signature over a one-line manifest. verifySignature must accept exactly those bytes under that
 * public key, tolerating a trailing newline on the signature text. It must refuse a changed
 * message, another key, and damaged signatures or keys. A table checks that decodeBase64 accepts
 * only padded standard text, possibly surrounded by spaces and newlines, and that encoding gives
 * it back.
 */
#include "update/Signature.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using update::verifySignature;

class SignatureTest : public ::testing::Test {
protected:
    // Runs before each test, so every test signs with a key of its own.
    void SetUp() override {
        auto made = update::makeSigningKey();
        ASSERT_TRUE(made);
        key = *made;
        auto signed_ = update::signMessage(manifest, key.privatePem);
        ASSERT_TRUE(signed_);
        signature = *signed_;
    }
    // The trailing newline is part of the signed bytes; dropping it makes verification fail below.
    const std::string manifest = R"({"Palomine":[{"Nversion":"1.0.0.2"}]})"
                                 "\n";
    update::SigningKey key;
    std::string signature;
};

TEST_F(SignatureTest, VerifiesOnlyTheExactBytesUnderTheRightKey) {
    EXPECT_TRUE(verifySignature(manifest, signature, key.publicKeyBase64));
    EXPECT_TRUE(verifySignature(manifest, signature + "\n", key.publicKeyBase64)); // as stored
    EXPECT_EQ(update::publicKeyOf(key.privatePem), key.publicKeyBase64);

    std::string changed = manifest;
    // Changes one byte of the member name "Nversion" while keeping the length.
    changed[20] = '2';
    EXPECT_FALSE(verifySignature(changed, signature, key.publicKeyBase64));
    EXPECT_FALSE(verifySignature(manifest + " ", signature, key.publicKeyBase64));
    EXPECT_FALSE(
        verifySignature(manifest.substr(0, manifest.size() - 1), signature, key.publicKeyBase64));
    const auto other = update::makeSigningKey();
    ASSERT_TRUE(other);
    EXPECT_FALSE(verifySignature(manifest, signature, other->publicKeyBase64));
}

TEST_F(SignatureTest, BrokenKeysAndSignaturesNeverVerify) {
    std::string flipped = signature;
    // Alters one character of the signature while keeping it valid base64.
    flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
    const std::string zeros = update::encodeBase64(std::string(64, '\0'));
    // Empty, non-base64, truncated and altered signatures, and one of 63 bytes, must all fail.
    for (const std::string& bad :
         {std::string(), std::string("not base64!"), signature.substr(0, 40), flipped, zeros,
          update::encodeBase64(std::string(63, 'x'))}) {
        EXPECT_FALSE(verifySignature(manifest, bad, key.publicKeyBase64)) << bad;
    }
    for (const std::string& badKey :
         {std::string(), std::string("AAAA"), key.publicKeyBase64.substr(4),
          update::encodeBase64(std::string(32, '\0'))}) {
        EXPECT_FALSE(verifySignature(manifest, signature, badKey)) << badKey;
    }
    EXPECT_FALSE(update::signMessage(manifest, "not a key"));
}

struct Base64Case {
    std::string text;
    bool valid;
    std::string bytes;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, DecodesStandardPaddedText) {
    const auto decoded = update::decodeBase64(GetParam().text);
    ASSERT_EQ(decoded.has_value(), GetParam().valid) << GetParam().text;
    if (decoded) {
        EXPECT_EQ(*decoded, GetParam().bytes);
        // Re-encoding must reproduce the input, with leading spaces and newlines skipped and
        // trailing ones cut off by length, so " TWFu\n" compares as "TWFu".
        EXPECT_EQ(update::encodeBase64(*decoded),
                  GetParam().text.substr(GetParam().text.find_first_not_of(" \n"),
                                         update::encodeBase64(*decoded).size()));
    }
}

// "TWF" is not a whole group, "=" may not stand inside a group or fill three places, "-" is
// outside the standard alphabet, and empty text decodes to nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Test,
    ::testing::Values(Base64Case{"TWFu", true, "Man"}, Base64Case{"TWE=", true, "Ma"},
                      Base64Case{"TQ==", true, "M"}, Base64Case{" TWFu\n", true, "Man"},
                      Base64Case{"TWF", false, ""}, Base64Case{"TW=u", false, ""},
                      Base64Case{"T===", false, ""}, Base64Case{"TW-u", false, ""},
                      Base64Case{"", false, ""}));

} // namespace

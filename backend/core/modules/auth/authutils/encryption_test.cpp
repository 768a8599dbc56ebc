/*
 * Checks that a box from EncryptData opens with DecryptData only under its own key and only when
 * unaltered. The tests seal short plaintexts under fixed keys, then open the box or a spoiled form
 * of it.
 */
#include "backend/core/modules/auth/authutils/encryption.h"

#include <gtest/gtest.h>

namespace nivra::authutils {
namespace {

const Bytes kKey(32, 0x42);
const Bytes kOtherKey(32, 0x43);

ByteView View(const SecureBytes& bytes) { return {bytes.data(), bytes.size()}; }

TEST(SealedBoxTest, SealingTwiceGivesTwoBoxesThatBothOpen) {
  const Bytes plaintext(32, 0x07);
  auto first = EncryptData(plaintext, kKey);
  auto second = EncryptData(plaintext, kKey);
  ASSERT_TRUE(first && second);
  // 32 bytes of plaintext plus 28 of overhead.
  EXPECT_EQ(first->size(), 60u);
  // The nonce leads the box. Were it repeated under one key, equal plaintexts would seal to equal
  // boxes.
  EXPECT_NE(Bytes(first->begin(), first->begin() + kNonceSize),
            Bytes(second->begin(), second->begin() + kNonceSize));
  EXPECT_NE(*first, *second);
  for (const Bytes* box : {&*first, &*second}) {
    auto opened = DecryptData(*box, kKey);
    ASSERT_TRUE(opened);
    // The four-iterator form also compares lengths, so a truncated plaintext fails.
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plaintext.begin(), plaintext.end()));
  }
}

TEST(SealedBoxTest, EmptyPlaintextSealsToOverheadOnly) {
  auto box = EncryptData({}, kKey);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->size(), kSealOverhead);
  auto opened = DecryptData(*box, kKey);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(SealedBoxTest, AnyFlippedBitFailsToOpen) {
  auto box = EncryptData(AsBytes("the database key, 32 bytes long!"), kKey);
  ASSERT_TRUE(box);
  for (std::size_t byte = 0; byte < box->size(); ++byte) {
    // Bits 0, 3 and 6 of each byte: 60 bytes give 180 damaged boxes, covering the nonce as well as
    // the rest.
    for (int bit = 0; bit < 8; bit += 3) {
      Bytes damaged = *box;
      damaged[byte] ^= static_cast<std::uint8_t>(1u << bit);
      EXPECT_FALSE(DecryptData(damaged, kKey)) << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(SealedBoxTest, WrongKeyAndShortBoxFail) {
  auto box = EncryptData(AsBytes("secret"), kKey);
  ASSERT_TRUE(box);
  EXPECT_FALSE(DecryptData(*box, kOtherKey));
  // One byte less than an empty plaintext seals to.
  EXPECT_FALSE(DecryptData(ByteView(*box).first(kSealOverhead - 1), kKey));
  EXPECT_FALSE(DecryptData({}, kKey));
}

TEST(SealedBoxTest, KeyLengthChoosesTheAesVariant) {
  for (std::size_t size : {16u, 24u, 32u}) {
    Bytes key(size, 0x11);
    auto box = EncryptData(AsBytes("x"), key);
    ASSERT_TRUE(box) << size;
    auto opened = DecryptData(*box, key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(View(*opened)[0], 'x');
  }
  // Lengths beside the valid ones must be refused, not padded or cut to fit.
  for (std::size_t size : {0u, 15u, 31u, 33u}) {
    EXPECT_FALSE(EncryptData(AsBytes("x"), Bytes(size, 1))) << size;
  }
}

}  // namespace
}  // namespace nivra::authutils

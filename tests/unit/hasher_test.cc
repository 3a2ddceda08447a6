/*
 * Checks the hashers by applet name and by algorithm and size. Published digests pin StrHash
 * first, and StrHash then serves as the reference for data written to a Hasher in pieces. A wider
 * sweep compares each checked algorithm with digests obtained through the run_tool.h helper, and
 * also covers copying a hasher and using it again after Finish. The last test covers name lookup,
 * where near misses must find nothing.
 */
#include "hash/hasher.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hash/applets.h"
#include "run_tool.h"

namespace digestbox {
namespace {

// 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, one more than a 64-byte block,
// so MD5, SHA-1 and SHA-256 must pad into a second block. SHA-384 and SHA-512, with 128-byte
// blocks, still need only one.
const char kTwoBlocks[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// Published example digests (RFC 1321, FIPS 180-4 and FIPS 202 examples) of "", "abc" and the
// 448-bit message above, in applet table order.
struct Vector {
  const char* applet;
  const char* empty;
  const char* abc;
  const char* two_blocks;
};
// One digest per line, as published.
// clang-format off
const Vector kVectors[] = {
    {"md5sum", "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
     "8215ef0796a20bcaaae116d3876c664a"},
    {"sha1sum", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha256sum", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha384sum",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {"sha512sum",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {"sha3sum224", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7",
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf",
     "8a24108b154ada21c9fd5574494479ba5c7e7ab76ef264ead0fcce33"},
    {"sha3sum256", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a",
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
     "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
    {"sha3sum384",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25",
     "991c665755eb3a4b6bbdfb75c78a492e8c56a22c5c4d7e429bfdbc32b9d4ad5aa04a1f076e62fea19eef51acd0657c22"},
    {"sha3sum512",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0",
     "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636dee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e"},
};
// clang-format on

TEST(StrHash, PublishedVectors) {
  // The loop runs to the size of HashNames but also indexes kVectors, so a missing row must stop
  // the test before it reads past the end.
  ASSERT_EQ(std::size(kVectors), HashNames.size());
  for (std::size_t i = 0; i < HashNames.size(); ++i) {
    // One index serves kVectors, HashNames and kApplets, so all three must keep the same order.
    // Two hex digits stand for a byte: md5sum's 32 digits require a digest_size of 16.
    const Vector& v = kVectors[i];
    SCOPED_TRACE(v.applet);
    EXPECT_EQ(HashNames[i], v.applet);
    EXPECT_EQ(StrHash(v.applet, ""), v.empty);
    EXPECT_EQ(StrHash(v.applet, "abc"), v.abc);
    EXPECT_EQ(StrHash(v.applet, kTwoBlocks), v.two_blocks);
    // The table's digest size is the algorithm's; the vectors also tell every algorithm from
    // its neighbours (SHA-2 from SHA-3, SHA-384 from a cut SHA-512).
    EXPECT_EQ(std::string_view(v.abc).size(), 2 * kApplets[i].digest_size);
  }
}

// A million bytes is exactly 15625 blocks of 64, so SHA-256's padding fills a block of its own. At
// SHA3-256's rate of 136 bytes, 7352 blocks leave 128 bytes over, and the padding joins them.
TEST(StrHash, MillionA) {
  // FIPS 180-4 / FIPS 202 long-message examples.
  std::string a(1000000, 'a');
  EXPECT_EQ(StrHash("sha256sum", a),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(StrHash("sha3sum256", a),
            "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1");
}

// An unknown name gives an empty string from StrHash and no value from NewHasher. The names differ
// from real ones by case, a missing "sum", a trailing space or letter, or a hyphen.
TEST(StrHash, NamesMustMatchExactly) {
  for (const char* name :
       {"SHA256SUM", "sha256", "sha256sum ", "sha256sumx", "md5", "", "sha3-256sum"}) {
    EXPECT_EQ(StrHash(name, "abc"), "") << name;
    EXPECT_FALSE(NewHasher(name).has_value()) << name;
  }
}

TEST(Hasher, AnySplitGivesTheOneShotDigest) {
  const std::string data = [] {
    std::string s(3 * 8192 + 77, '\0');
    // 251 is prime and so shares no factor with the block sizes; neighbouring blocks differ, and
    // one that is skipped, repeated or swapped changes the digest.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
    return s;
  }();
  for (std::string_view applet : HashNames) {
    SCOPED_TRACE(applet);
    const std::string expected = StrHash(applet, data);
    // One byte at a time, 7 bytes (which divides none of the block sizes, so pieces straddle block
    // ends), 8192 bytes, and everything at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, data.size()}) {
      auto h = NewHasher(applet);
      ASSERT_TRUE(h.has_value());
      h->Write("", 0);  // empty pieces change nothing
      // substr shortens the last piece: with 8192, the 24653 bytes go in as three full pieces and
      // one of 77.
      for (std::size_t at = 0; at < data.size(); at += piece) {
        h->Write(std::string_view(data).substr(at, piece));
      }
      EXPECT_EQ(HexText(h->Sum()), expected) << "piece " << piece;
    }
  }
}

// Every algorithm the checker checks, at every size it has (BLAKE2b's 1 to 64 bytes, from the
// library at four sizes and from libb2 at the others), against openssl dgst or b2sum -l, over
// lengths about the 128-byte block, written whole and a byte at a time; Sum, Finish and Copy
// agree.
TEST(Hasher, EveryCheckedAlgorithmAtEverySizeAgreesWithTheSystemTools) {
  std::string data(8192 + 129, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    // A digest_size of 0 in the row marks an algorithm of variable size, which is tried from 1
    // byte up to kMaxDigestSize; any other row runs the loop once, at its own size.
    const std::size_t first = row.digest_size != 0 ? row.digest_size : 1;
    const std::size_t last = row.digest_size != 0 ? row.digest_size : kMaxDigestSize;
    for (std::size_t size = first; size <= last; ++size) {
      const Applet* applet = CheckedApplet(row.algorithm, size);
      // The applet is dereferenced below, so a failed lookup has to end the test here.
      ASSERT_NE(applet, nullptr) << row.name << " " << size;
      // Every size of BLAKE2b at two lengths; each length at a few sizes.
      const bool all_lengths =
          size == first || size == 20 || size == 32 || size == 33 || size == 64;
      for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128},
                                 std::size_t{129}, data.size()}) {
        // Fixed-size rows have size == first and so run at every length. BLAKE2b at 21 bytes, for
        // instance, runs only on the empty message and on 129 bytes, just past one block.
        if (!all_lengths && length != 0 && length != 129) continue;
        SCOPED_TRACE(::testing::Message() << row.name << " of " << size << " bytes, " << length);
        const std::string message = data.substr(0, length);
        auto h = NewHasher(*applet);
        ASSERT_TRUE(h.has_value());
        for (char c : message) h->Write(&c, 1);
        const std::string want = digestbox::testing::HexDigestOf(*applet, message);
        EXPECT_EQ(HexText(h->Sum()), want);
        // Taken before Finish, which resets h; the copy must still hold the whole message
        // afterwards.
        const Hasher copy = h->Copy();
        EXPECT_EQ(HexText(h->Finish()), want);
        EXPECT_EQ(HexText(copy.Sum()), want);
        // The same hasher now takes the message in one write, so this checks both the reset and
        // the unsplit path.
        h->Write(message);
        EXPECT_EQ(HexText(h->Finish()), want);  // Finish started it afresh
      }
    }
  }
  // The sizes just outside 1 to 64 have no applet, nor does a fixed-size algorithm asked for a
  // size other than its own.
  EXPECT_EQ(CheckedApplet(Algorithm::kBlake2b, 0), nullptr);
  EXPECT_EQ(CheckedApplet(Algorithm::kBlake2b, 65), nullptr);
  EXPECT_EQ(CheckedApplet(Algorithm::kSha256, 28), nullptr);
}

TEST(Hasher, SumAndCopyLeaveTheStateRunning) {
  auto h = NewHasher("sha512sum");
  ASSERT_TRUE(h.has_value());
  h->Write("ab");
  // The states part here: the "c" written below goes to h alone, so saved must still give the
  // digest of "ab".
  Hasher saved = h->Copy();
  EXPECT_EQ(HexText(h->Sum()), StrHash("sha512sum", "ab"));
  h->Write("c");
  EXPECT_EQ(HexText(h->Sum()), StrHash("sha512sum", "abc"));
  EXPECT_EQ(HexText(saved.Sum()), StrHash("sha512sum", "ab"));
}

// Names are compared over their full length, so "sha3sum" and "sha3sum51", both prefixes of a real
// name, find nothing.
TEST(AppletLookup, FindsANameByItsExactBytesAlone) {
  const struct {
    // A view carries its own length, so the 7-byte "md5sum" with a trailing NUL stays distinct
    // from the real name.
    std::string_view name;
    std::optional<Algorithm> algorithm;  // none: no applet
  } kCases[] = {
      {"md5sum", Algorithm::kMd5},
      {"sha384sum", Algorithm::kSha384},
      {"sha3sum512", Algorithm::kSha3_512},
      {"", std::nullopt},
      {"SHA1SUM", std::nullopt},
      {"sha1sum\n", std::nullopt},
      {std::string_view("md5sum\0", 7), std::nullopt},
      {"md5sum.exe", std::nullopt},
      {"sha3sum", std::nullopt},
      {"sha3sum51", std::nullopt},
      {"sha224sum", std::nullopt},
  };
  for (const auto& c : kCases) {
    const Applet* applet = FindApplet(c.name);
    // Comparing optionals checks in one step that an applet is found or not, and that it has the
    // right algorithm.
    EXPECT_EQ(applet != nullptr ? std::optional(applet->algorithm) : std::nullopt, c.algorithm)
        << '"' << c.name << '"';
    // LookupApplet reports a miss as a negative number and must agree with FindApplet on which
    // names exist.
    EXPECT_EQ(LookupApplet(c.name) >= 0, c.algorithm.has_value()) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace digestbox

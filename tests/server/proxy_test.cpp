// Whose address is believed: the networks of TrustedProxies at every prefix
// length and at the edges of each range, the setting's own syntax, and the
// entry of an X-Forwarded-For list that names the player.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

#include "server/proxy.h"

namespace cylindrix::server {
namespace {

std::string V4(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// An IPv6 address as two 64-bit halves.
struct V6Bits {
  uint64_t high, low;
};

std::string V6(V6Bits bits) {
  std::array<unsigned char, 16> bytes;
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(bits.high >> (56 - 8 * i));
    bytes[8 + i] = static_cast<unsigned char>(bits.low >> (56 - 8 * i));
  }
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

// The first and last addresses of a network of `length` bits holding
// `inside`, and the addresses just outside it, each with whether it belongs:
// worked out on whole integers, apart from the byte-wise code under test.
TEST(TrustedPeers, MatchesEveryIPv4PrefixLengthToItsEdges) {
  const uint32_t inside = 0xC6336A4Bu;  // 198.51.106.75
  for (int length = 0; length <= 32; ++length) {
    uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
    uint32_t first = inside & mask, last = first | ~mask;
    TrustedPeers peers;
    std::string error;
    ASSERT_TRUE(peers.Parse(V4(inside) + "/" + std::to_string(length), &error)) << error;
    struct Probe {
      uint32_t address;
      bool in;
    } probes[] = {{first, true}, {last, true}, {inside, true}, {first - 1, length == 0}, {last + 1, length == 0}};
    for (const Probe& p : probes) {
      SCOPED_TRACE(V4(inside) + "/" + std::to_string(length) + " and " + V4(p.address));
      EXPECT_EQ(peers.Contains(V4(p.address)), p.in);
      EXPECT_EQ(peers.Contains("::ffff:" + V4(p.address)), p.in) << "an IPv4-mapped peer is its IPv4 address";
    }
    EXPECT_FALSE(peers.Contains("::1")) << "an IPv4 network holds no IPv6 peer";
  }
}

TEST(TrustedPeers, MatchesEveryIPv6PrefixLengthToItsEdges) {
  const V6Bits inside{0x20010db8a5c3f00dULL, 0x13579bdf2468ace0ULL};
  for (int length = 0; length <= 128; ++length) {
    auto mask_of = [](int bits) { return bits <= 0 ? 0 : bits >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - bits); };
    V6Bits mask{mask_of(length), mask_of(length - 64)};
    V6Bits first{inside.high & mask.high, inside.low & mask.low};
    V6Bits last{first.high | ~mask.high, first.low | ~mask.low};
    // One below the first and one above the last, carrying between halves.
    V6Bits below{first.low == 0 ? first.high - 1 : first.high, first.low - 1};
    V6Bits above{last.low == ~uint64_t{0} ? last.high + 1 : last.high, last.low + 1};
    TrustedPeers peers;
    std::string error;
    ASSERT_TRUE(peers.Parse(V6(inside) + "/" + std::to_string(length), &error)) << error;
    struct Probe {
      V6Bits address;
      bool in;
    } probes[] = {{first, true}, {last, true}, {inside, true}, {below, length == 0}, {above, length == 0}};
    for (const Probe& p : probes) {
      SCOPED_TRACE(V6(inside) + "/" + std::to_string(length) + " and " + V6(p.address));
      EXPECT_EQ(peers.Contains(V6(p.address)), p.in);
    }
    EXPECT_FALSE(peers.Contains("198.51.106.75")) << "an IPv6 network holds no IPv4 peer";
  }
}

TEST(TrustedPeers, NetworksOffByteBoundaries) {
  struct Row {
    const char* networks;
    const char* address;
    bool in;
  } rows[] = {
      {"10.20.4.0/22", "10.20.7.255", true},   {"10.20.4.0/22", "10.20.8.0", false},
      {"10.20.4.0/22", "10.20.3.255", false},  {"10.20.4.0/22", "10.20.0.1", false},  // a /18 would hold it
      {"192.0.2.64/26", "192.0.2.127", true},  {"192.0.2.64/26", "192.0.2.128", false},
      {"192.0.2.64/26", "192.0.2.63", false},  {"192.0.2.64/26", "192.0.2.66", true},
      {"192.0.2.66/26", "192.0.2.100", true},  // host bits in the setting are ignored
      {"2001:db8:40::/42", "2001:db8:7f:ffff::1", true},
      {"2001:db8:40::/42", "2001:db8:80::", false},
      {"127.0.0.1, 10.0.0.0/8 ::1", "10.255.255.255", true},
      {"127.0.0.1, 10.0.0.0/8 ::1", "::1", true},
      {"127.0.0.1, 10.0.0.0/8 ::1", "127.0.0.2", false},
      {"127.0.0.1", "not an address", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.networks) + " and " + row.address);
    TrustedPeers peers;
    std::string error;
    ASSERT_TRUE(peers.Parse(row.networks, &error)) << error;
    EXPECT_EQ(peers.Contains(row.address), row.in);
  }
}

TEST(TrustedPeers, ParsesTheSettingStrictly) {
  struct Row {
    const char* text;
    bool accepted;
    bool warned;  // trusts every peer
  } rows[] = {
      {"", true, false},
      {"127.0.0.1", true, false},
      {"10.0.0.0/8, fd00::/8 ::1", true, false},
      {"10.0.0.0/32 ::/128", true, false},
      {"10.0.0.0/0", true, true},
      {"0.0.0.0/0", true, true},
      {"::/0", true, true},
      {"127.0.0.1/-0", false, false},
      {"127.0.0.1/-8", false, false},
      {"127.0.0.1/+8", false, false},
      {"10.0.0.0/08", false, false},
      {"10.0.0.0/0008", false, false},
      {"10.0.0.0/33", false, false},
      {"::/129", false, false},
      {"10.0.0.0/", false, false},
      {"10.0.0.0/8/8", false, false},
      {"10.0.0.0/8x", false, false},
      {"10.0.0.0/ 8", false, false},
      {"10.0.0", false, false},
      {"proxy.example", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TrustedPeers peers;
    std::string error, warning;
    EXPECT_EQ(peers.Parse(row.text, &error, &warning), row.accepted) << error;
    EXPECT_EQ(!error.empty(), !row.accepted) << error;
    EXPECT_EQ(!warning.empty(), row.warned) << warning;
  }
}

// The player is the last entry that is not a trusted balancer: each
// balancer appends the peer it saw, and whatever stands before that is the
// player's own word.
TEST(TrustedPeers, ForwardedListsNameTheirLastUntrustedEntry) {
  TrustedPeers balancers;
  std::string error;
  ASSERT_TRUE(balancers.Parse("192.0.2.0/24 2001:db8::/32", &error)) << error;
  struct Row {
    const char* list;
    const char* client;  // "" for nobody: the peer itself counts
  } rows[] = {
      {"203.0.113.5", "203.0.113.5"},
      {"  203.0.113.5\t", "203.0.113.5"},
      {"198.51.100.1, 203.0.113.5", "203.0.113.5"},
      {"198.51.100.1, 198.51.100.2, 203.0.113.5", "203.0.113.5"},
      {"198.51.100.1,198.51.100.2,198.51.100.3,203.0.113.5", "203.0.113.5"},
      {"198.51.100.1, 198.51.100.2, 198.51.100.3, 198.51.100.4, 203.0.113.5", "203.0.113.5"},
      {"198.51.100.1, 203.0.113.5, 192.0.2.7", "203.0.113.5"},
      {"198.51.100.1, 203.0.113.5, 192.0.2.7, 192.0.2.8", "203.0.113.5"},
      {"198.51.100.1, 192.0.2.9, 203.0.113.5, 192.0.2.7, 2001:db8::1", "203.0.113.5"},
      {"192.0.2.7, 192.0.2.8", "192.0.2.8"},
      {"203.0.113.5, ", "203.0.113.5"},
      {", ,203.0.113.5", "203.0.113.5"},
      {"198.51.100.1,,203.0.113.5", "203.0.113.5"},
      {"203.0.113.5,, , 198.51.100.9", "198.51.100.9"},
      {"junk, 203.0.113.5", "203.0.113.5"},
      {"203.0.113.5, junk", ""},
      {"203.0.113.5, junk, 192.0.2.7", ""},
      {"203.0.113.5:4711", ""},
      {"::ffff:203.0.113.5", "203.0.113.5"},
      {"2001:db9::5, 2001:db8::1", "2001:db9::5"},
      {"", ""},
      {" , ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("X-Forwarded-For: ") + row.list);
    EXPECT_EQ(balancers.Client(row.list), row.client);
  }
}

}  // namespace
}  // namespace cylindrix::server

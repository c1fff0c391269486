// proxy.cpp - trusted peers and the PROXY protocol v2 header.
#include "server/proxy.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>

namespace cylindrix::server {

namespace {

namespace ip = boost::asio::ip;

// Bytes of an address, IPv4-mapped IPv6 as IPv4; empty when not an address.
std::vector<uint8_t> AddressBytes(std::string_view text) {
  // Text that does not parse yields an empty vector. Parse reports that as a bad item, and
  // Contains then matches no network, whose sizes are 4 or 16.
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped()) address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  if (address.is_v4()) {
    auto b = address.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = address.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

}  // namespace

// Returns the canonical text of a bare address, or "" for anything make_address refuses, such as
// an address with a port.
std::string ForwardedAddress(std::string_view value) {
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(value), ec);
  if (ec) return "";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address.to_string();
}

// Items are separated by commas, spaces or tabs, and a run of separators yields empty items, which
// are skipped.
bool TrustedPeers::Parse(std::string_view text, std::string* error, std::string* warning) {
  networks_.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    std::size_t slash = item.find('/');
    Network network{AddressBytes(item.substr(0, slash)), 0};
    int full = static_cast<int>(network.bytes.size() * 8);
    // Without a slash, the item is one host that must match all 32 or 128 bits.
    network.prefix_bits = full;
    if (slash != std::string_view::npos) {
      std::string_view bits = item.substr(slash + 1);
      // The prefix must be 1 to 3 digits without a leading zero, "0" itself aside, so "08", "" and
      // "+8" are refused. A prefix that is not digits stays -1 and fails the range check below.
      bool digits = !bits.empty() && bits.size() <= 3 && (bits.size() == 1 || bits[0] != '0') &&
                    bits.find_first_not_of("0123456789") == std::string_view::npos;
      network.prefix_bits = -1;
      if (digits) std::from_chars(bits.data(), bits.data() + bits.size(), network.prefix_bits);
    }
    if (network.bytes.empty() || network.prefix_bits < 0 || network.prefix_bits > full) {
      *error = "not an address or network: " + std::string(item);
      return false;
    }
    // A /0 prefix checks no bits, so it matches every address of its family.
    if (network.prefix_bits == 0 && warning) {
      *warning = std::string(item) + " trusts every peer: any client may name its own address";
    }
    networks_.push_back(std::move(network));
  }
  return true;
}

std::string TrustedPeers::Client(std::string_view forwarded_for) const {
  std::vector<std::string_view> items;
  // The loop runs while at is at most the size so that the item after the last comma is read.
  for (std::size_t at = 0; at <= forwarded_for.size();) {
    std::size_t comma = std::min(forwarded_for.find(',', at), forwarded_for.size());
    std::string_view item = forwarded_for.substr(at, comma - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.push_back(item);
    at = comma + 1;
  }
  std::string rightmost;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::string address = ForwardedAddress(*it);
    if (address.empty() || !Contains(address)) return address;
    if (rightmost.empty()) rightmost = address;
  }
  // When every hop is trusted, the rightmost one is returned.
  return rightmost;
}

bool TrustedPeers::Contains(const std::string& address) const {
  std::vector<uint8_t> bytes = AddressBytes(address);
  for (const Network& network : networks_) {
    // IPv4 and IPv6 networks never match addresses of the other family.
    if (network.bytes.size() != bytes.size()) continue;
    int bits = network.prefix_bits;
    bool match = true;
    // The prefix is compared a byte at a time. For example, /20 compares two whole bytes and then
    // the top 4 bits of the third under mask 0xF0.
    for (std::size_t i = 0; match && bits > 0; ++i, bits -= 8) {
      const auto mask = static_cast<uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
      match = (bytes[i] & mask) == (network.bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

ProxyHeader ReadProxyHeader(std::string_view bytes) {
  ProxyHeader header;
  std::size_t compare = std::min(bytes.size(), kProxySignature.size());
  // Only the bytes received so far are compared, so any mismatch among them means the connection
  // starts without a PROXY header.
  if (bytes.substr(0, compare) != kProxySignature.substr(0, compare)) {
    header.state = ProxyHeader::State::None;
    return header;
  }
  // While fewer than 16 bytes or the full address block have arrived, the header is returned with
  // its state unchanged.
  if (bytes.size() < 16) return header;
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  uint8_t version_command = byte(12), family = byte(13);
  // The address block's length is a big-endian 16-bit value that follows the 16-byte fixed part.
  std::size_t length = std::size_t{byte(14)} << 8 | byte(15);
  // Addresses and TLVs: a balancer sends a few dozen bytes.
  if ((version_command >> 4) != 2 || (version_command & 0x0F) > 1 || length > 512) {
    header.state = ProxyHeader::State::Error;
    return header;
  }
  if (bytes.size() < 16 + length) return header;
  // The length is the total number of header bytes, so the caller can strip exactly that much.
  header.length = 16 + length;
  header.state = ProxyHeader::State::Done;
  if ((version_command & 0x0F) == 0) return header;  // LOCAL: the balancer itself
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + 16);
  // An IPv4 block holds source, destination and ports in 12 bytes, and an IPv6 block in 36, with
  // the source address first in each. TLVs past these are counted in length but not read.
  if (family == 0x11 && length >= 12) {
    ip::address_v4::bytes_type b;
    std::copy(data, data + 4, b.begin());
    header.source = ip::address_v4(b).to_string();
  } else if (family == 0x21 && length >= 36) {
    ip::address_v6::bytes_type b;
    std::copy(data, data + 16, b.begin());
    header.source = ip::address_v6(b).to_string();
  } else if ((family >> 4) != 0) {  // a family other than UNSPEC that is not TCP over IPv4 or IPv6
    header.state = ProxyHeader::State::Error;
  }
  return header;
}

}  // namespace cylindrix::server

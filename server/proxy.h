// proxy.h - client addresses passed on by a load balancer.
//
// Behind HAProxy every connection comes from the balancer. With
// "send-proxy-v2" it starts each connection with a PROXY protocol v2 header
// naming the player's address. That header is believed only from the peers
// listed in TrustedProxies; from anyone else the bytes are no HTTP request
// and are refused, and the limits per address see the peer itself. No HTTP
// header (X-Forwarded-For and the like) is ever believed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cylindrix::server {

// Addresses and networks ("127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"),
// separated by commas or blanks. IPv4-mapped IPv6 peers match their IPv4
// form.
class TrustedPeers {
 public:
  // False with a message when an item is not an address or network.
  bool Parse(std::string_view text, std::string* error);
  bool Contains(const std::string& address) const;

 private:
  struct Network {
    std::vector<uint8_t> bytes;  // 4 or 16
    int prefix_bits;
  };
  std::vector<Network> networks_;
};

// The start of a PROXY protocol v2 header: these 12 bytes.
inline constexpr std::string_view kProxySignature{"\r\n\r\n\0\r\nQUIT\n", 12};

struct ProxyHeader {
  enum class State { NeedMore, Done, None, Error } state = State::NeedMore;
  std::size_t length = 0;  // bytes of the header, when Done
  std::string source;      // the client's address; empty for LOCAL (the balancer's own checks)
};

// Reads a PROXY v2 header at the start of `bytes`: None when the bytes do
// not start with the signature (a plain HTTP request), NeedMore when they
// might but are not complete, Error when the header is malformed.
ProxyHeader ReadProxyHeader(std::string_view bytes);

}  // namespace cylindrix::server

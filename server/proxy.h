// proxy.h - client addresses passed on by a load balancer.
//
// Behind HAProxy every connection comes from the balancer, which names the
// player in one of two ways:
// - in TCP mode with "send-proxy-v2", a PROXY protocol v2 header at the
//   start of the connection;
// - in HTTP mode, an X-Forwarded-For header on each request (it passes many
//   players' requests over one kept-alive connection); the balancer must
//   replace whatever the player sent there.
// Either is believed only from the peers listed in TrustedProxies, and
// X-Forwarded-For only on a connection that did not start with a PROXY
// header (there the header is the player's own). From anyone else a PROXY
// header is no HTTP request and is refused, X-Forwarded-For is ignored, and
// the limits per address see the peer itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cylindrix::server {

// Addresses and networks ("127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"),
// separated by commas or blanks. IPv4-mapped IPv6 peers match their IPv4
// form. A prefix length is decimal digits only: no sign, no leading zero.
class TrustedPeers {
 public:
  // False with a message when an item is not an address or network. A
  // network that holds every address (0.0.0.0/0, ::/0) is accepted with a
  // line in *warning: every peer may then name any player.
  bool Parse(std::string_view text, std::string* error, std::string* warning = nullptr);
  bool Contains(const std::string& address) const;
  // The player an X-Forwarded-For list names: its last entry that is not a
  // trusted peer (each balancer on the way appends the peer it saw, so the
  // entries before that are the player's own word), or its last entry when
  // every one is trusted. Empty items are skipped; empty when the entry
  // found is no address, or the list holds none.
  std::string Client(std::string_view forwarded_for) const;

 private:
  struct Network {
    std::vector<uint8_t> bytes;  // 4 or 16
    int prefix_bits;
  };
  std::vector<Network> networks_;
};

// The address an X-Forwarded-For value names, in the form the server uses
// elsewhere (IPv4-mapped IPv6 as IPv4); empty when it is no address.
std::string ForwardedAddress(std::string_view value);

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

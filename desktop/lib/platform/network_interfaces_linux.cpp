// Addresses through getifaddrs, routes through a netlink dump of the routing tables.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/network_interfaces.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace halvane::platform {
namespace {

// Copies the four bytes as they lie: network order already puts the first written byte first, so
// no swap is needed.
Ipv4Address from_network_order(const void* bytes) {
  Ipv4Address address;
  std::memcpy(address.bytes.data(), bytes, address.bytes.size());
  return address;
}

int prefix_length_of(const sockaddr* netmask) {
  if (netmask == nullptr || netmask->sa_family != AF_INET) return 32;
  const auto* mask = reinterpret_cast<const sockaddr_in*>(netmask);  // NOLINT: the C interface
  return std::popcount(static_cast<std::uint32_t>(mask->sin_addr.s_addr));
}

struct IfaddrsRelease {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Netlink messages start at multiples of four bytes, as do their attributes.
template <class T>
const T* at(const char* bytes) {
  return reinterpret_cast<const T*>(bytes);  // NOLINT: netlink's own layout
}

// The gateways of one route message: RTA_GATEWAY, and the gateway of each path of a route with
// several (RTA_MULTIPATH).
void add_gateways(const nlmsghdr* message, std::vector<Ipv4Address>& gateways) {
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  if (route->rtm_family != AF_INET) return;
  // The kernel keeps the routes of an interface without its link, flagged; they carry nothing.
  constexpr unsigned kCarriesNothing = RTNH_F_DEAD | RTNH_F_LINKDOWN;
  // A route flagged dead or link-down gives no gateway at all, not even from its paths.
  if ((route->rtm_flags & kCarriesNothing) != 0) return;
  // length counts down the attribute bytes left; RTA_NEXT shrinks it and RTA_OK stops before an
  // attribute that would run past it.
  int length = static_cast<int>(RTM_PAYLOAD(message));
  for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    // Four bytes are read, so a shorter payload is skipped rather than read past.
    if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) >= 4) {
      gateways.push_back(from_network_order(RTA_DATA(attribute)));
    } else if (attribute->rta_type == RTA_MULTIPATH) {
      const char* next = static_cast<const char*>(RTA_DATA(attribute));
      int left = static_cast<int>(RTA_PAYLOAD(attribute));
      // Walks the next-hops packed in the attribute; each hop's rtnh_len covers its header and its
      // own attributes.
      while (left >= static_cast<int>(sizeof(rtnexthop))) {
        const auto* hop = at<rtnexthop>(next);
        // A hop shorter than its header or longer than what is left would lead outside the
        // attribute, so the walk stops there.
        if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > left) break;
        // A dead or link-down path is still stepped over, but its gateway is not taken.
        const bool carries = (hop->rtnh_flags & kCarriesNothing) == 0;
        int hop_length = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
        for (const rtattr* inner = RTNH_DATA(hop); RTA_OK(inner, hop_length);
             inner = RTA_NEXT(inner, hop_length)) {
          if (carries && inner->rta_type == RTA_GATEWAY && RTA_PAYLOAD(inner) >= 4) {
            gateways.push_back(from_network_order(RTA_DATA(inner)));
          }
        }
        // Hops are padded to four bytes, e.g. rtnh_len 14 steps 16; a step past the end makes left
        // negative and ends the loop.
        const int step = static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
        next += step;
        left -= step;
      }
    }
  }
}

}  // namespace

halvane::Result<std::vector<InterfaceAddress>, std::string> ipv4_interface_addresses() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return halvane::fail(os_error_text(errno));
  const std::unique_ptr<ifaddrs, IfaddrsRelease> list(raw);
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address or of another family (IPv6, link layer) are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);  // NOLINT
    // IFF_UP alone isn't enough; IFF_RUNNING says the link is there, so both bits must be set.
    constexpr unsigned kUpWithLink = IFF_UP | IFF_RUNNING;
    addresses.push_back(InterfaceAddress{
        entry->ifa_name != nullptr ? entry->ifa_name : "", from_network_order(&address->sin_addr),
        prefix_length_of(entry->ifa_netmask), (entry->ifa_flags & kUpWithLink) == kUpWithLink});
  }
  return addresses;
}

halvane::Result<std::vector<Ipv4Address>, std::string> ipv4_route_gateways() {
  UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) return halvane::fail(os_error_text(errno));

  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  // One request asks for a dump of every IPv4 route; the kernel answers over several datagrams and
  // ends with NLMSG_DONE.
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {  // NOLINT
    return halvane::fail(os_error_text(errno));
  }

  std::vector<Ipv4Address> gateways;
  // Larger than any one datagram of the dump (the kernel fills about a page at a time); with
  // MSG_TRUNC recv gives a datagram's whole length, so one that didn't fit is noticed.
  std::vector<nlmsghdr> buffer(65536 / sizeof(nlmsghdr));
  const std::size_t capacity = buffer.size() * sizeof(nlmsghdr);
  for (;;) {
    // Each recv returns one datagram; MSG_TRUNC makes it report the full length even when it was
    // cut.
    const ssize_t got = ::recv(socket.get(), buffer.data(), capacity, MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return halvane::fail(os_error_text(errno));
    }
    // A datagram cut short would lose routes, so it fails as EMSGSIZE rather than give a partial
    // list.
    if (static_cast<std::size_t>(got) > capacity) return halvane::fail(os_error_text(EMSGSIZE));
    // left counts down the unread bytes; NLMSG_OK stops at a header that doesn't fit.
    auto left = static_cast<unsigned int>(got);
    for (const nlmsghdr* message = buffer.data(); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (message->nlmsg_type == NLMSG_DONE) return gateways;
      if (message->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        // An error message carrying 0 is an acknowledgement and ends the dump; otherwise the
        // kernel's negative errno becomes its text.
        if (error->error == 0) return gateways;
        return halvane::fail(os_error_text(-error->error));
      }
      if (message->nlmsg_type == RTM_NEWROUTE) add_gateways(message, gateways);
    }
    // A read of nothing before NLMSG_DONE means the dump ended early; it fails as ECONNRESET
    // instead of looping on.
    if (got == 0) return halvane::fail(os_error_text(ECONNRESET));
  }
}

}  // namespace halvane::platform

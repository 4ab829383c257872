// The client side of TLS that every https connection of the process shares: TLS 1.2 or later,
// the peer verified against the system's trust store, or against what SSL_CERT_FILE and
// SSL_CERT_DIR name instead. Loading a store reads every certificate in it (well over a hundred
// on a usual system: tens of milliseconds and a few MB), so it is loaded when the first https
// connection needs it, never for plain http, and then kept for the process. Should SSL_CERT_FILE
// or SSL_CERT_DIR change, as tests make them do, the next connection gets the store they name.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace halvane::net::detail {

// The shared context for the trust store the environment names now. Safe from any thread; the
// error says what failed, and the next call tries again.
Result<std::shared_ptr<boost::asio::ssl::context>, std::string> shared_tls_context();

}  // namespace halvane::net::detail

/*
 * Builds one client TLS context for the process and rebuilds it when the trust-store environment
 * changes. Each call reads the variables OpenSSL names for its default certificate file and
 * directory and compares them with those the cached context was loaded under. A match reuses the
 * context; otherwise a new one is loaded. The mutex keeps concurrent callers from loading at once.
 */
#include "net/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace halvane::net::detail {

namespace {

namespace asio = boost::asio;

// Where OpenSSL looks for the trust store besides its built-in places.
struct TrustLocation {
  std::optional<std::string> file;
  std::optional<std::string> dir;
  // Defaulted equality compares both fields, so setting, unsetting or changing either variable
  // forces a reload.
  friend bool operator==(const TrustLocation&, const TrustLocation&) = default;
};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

TrustLocation current_location() {
  return TrustLocation{environment(X509_get_default_cert_file_env()),
                       environment(X509_get_default_cert_dir_env())};
}

std::string openssl_error_text() {
  // Only the earliest queued OpenSSL error is taken; longer texts are cut to fit the 256-byte
  // buffer.
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::shared_ptr<asio::ssl::context>, std::string> load_context() {
  std::shared_ptr<asio::ssl::context> context;
  try {
    // Asio reports a failed context creation by throwing, which is turned into an error text here.
    context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const std::exception& error) {
    return fail(std::string("cannot set up TLS: ") + error.what());
  }
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return fail("cannot set up TLS: " + openssl_error_text());
  }
  if (SSL_CTX_set_default_verify_paths(native) != 1) {
    return fail("cannot load the system's trust store: " + openssl_error_text());
  }
  // With no callback, a handshake fails whenever the peer's chain does not verify against the
  // loaded store.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  return context;
}

// The process's one context and the location it was loaded from. Connections made with an
// earlier context keep it alive through OpenSSL's own reference on it.
struct Shared {
  std::mutex mutex;
  std::optional<TrustLocation> location;
  std::shared_ptr<asio::ssl::context> context;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

}  // namespace

Result<std::shared_ptr<asio::ssl::context>, std::string> shared_tls_context() {
  Shared& state = shared();
  std::lock_guard lock(state.mutex);
  TrustLocation location = current_location();
  // Reused only when a context exists and was loaded under the same variables.
  if (state.context && state.location == location) return state.context;
  auto loaded = load_context();
  // A failed load leaves the previous context and location as they were, so the next call tries
  // again.
  if (!loaded) return loaded;
  state.location = std::move(location);
  state.context = *loaded;
  return loaded;
}

}  // namespace halvane::net::detail

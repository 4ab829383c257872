// nftables through libnftables, in the process: one table of our own, `inet halvane_killswitch`,
// whose output and forward chains let loopback and the one address through and reject everything
// else (nft_rules.hpp). Loading, replacing and removing it are each one transaction, so either the
// whole table is in place or nothing changed. The rules are in place only while the kernel's
// listing shows the table again as it was loaded (nft_listing.hpp), entry for entry. No program is
// started, so nothing can be taken from PATH and no child can hang.
#include <nftables/libnftables.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/firewall.hpp"
#include "platform/network_admin_right.hpp"
#include "platform/nft_listing.hpp"
#include "platform/nft_rules.hpp"
#include "platform/tool_failure.hpp"

namespace halvane::platform {
namespace {

// The library puts where the failure lies before its message, as in "netlink: Error: cache
// initialization failed: Operation not permitted" or "internal:0:0-0: Error: Could not process
// rule: ...", and may repeat the input beneath; the user is helped by the message alone.
std::string library_words(const char* error_buffer) {
  std::string line = first_filled_line(error_buffer != nullptr ? error_buffer : "")
                         .value_or("libnftables failed without a word");
  const std::size_t error = line.find("Error: ");
  if (error != std::string::npos) line.erase(0, error + std::string_view("Error: ").size());
  return line;
}

// What the library answers a thread without the right, the system's message in the user's
// language as in its own.
std::string refusal_without_the_right() {
  std::array<char, 256> buffer{};
  const char* message = ::strerror_r(EPERM, buffer.data(), buffer.size());
  return library_words(
      ("netlink: Error: cache initialization failed: " + std::string(message)).c_str());
}

struct ContextFree {
  void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};
using Context = std::unique_ptr<nft_ctx, ContextFree>;

// The library promises nothing for contexts used at once from several threads: calls take turns.
std::mutex& library_turns() {
  static std::mutex mutex;
  return mutex;
}

// Runs `request` (nftables' JSON) in a context of its own: what it printed (JSON), or the
// library's words. Without the right nothing is asked: the library would refuse with these same
// words, after writing a line of its own straight to standard error.
halvane::Result<std::string, std::string> run(const nlohmann::json& request) {
  if (!holds_network_admin_right()) return halvane::fail(refusal_without_the_right());
  const std::lock_guard turn(library_turns());
  const Context context(nft_ctx_new(NFT_CTX_DEFAULT));
  if (!context) return halvane::fail(std::string("libnftables could not start"));
  nft_ctx_output_set_flags(context.get(), NFT_CTX_OUTPUT_JSON);
  if (nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0) {
    return halvane::fail(std::string("libnftables could not keep its output"));
  }
  if (nft_run_cmd_from_buffer(context.get(), request.dump().c_str()) != 0) {
    return halvane::fail(library_words(nft_ctx_get_error_buffer(context.get())));
  }
  const char* output = nft_ctx_get_output_buffer(context.get());
  return std::string(output != nullptr ? output : "");
}

// What this process loaded last, as the kernel listed it right after (nft_listing.hpp): the
// reading compares with it, so that a library version that spells the listing otherwise can't make
// the table read changed right after it was loaded. None until a loading, and again once the table
// is removed: a table this process didn't load is compared with the entries as written.
class LoadedReference {
 public:
  void keep(const Ipv4Address& allowed, nft::Entries entries) {
    const std::lock_guard lock(mutex_);
    kept_ = Kept{allowed.text(), std::move(entries)};
  }
  void forget() {
    const std::lock_guard lock(mutex_);
    kept_.reset();
  }
  // The reference for `allowed`: the one kept for it, or the entries as written.
  nft::Entries for_address(const Ipv4Address& allowed) const {
    const std::lock_guard lock(mutex_);
    if (kept_ && kept_->allowed == allowed.text()) return kept_->entries;
    return nft::loaded_entries(allowed);
  }

 private:
  struct Kept {
    std::string allowed;
    nft::Entries entries;
  };
  mutable std::mutex mutex_;
  std::optional<Kept> kept_;
};

LoadedReference& loaded_reference() {
  static LoadedReference reference;
  return reference;
}

halvane::Result<bool, std::string> table_listed() {
  auto listed = run(nft::tables_listing());
  if (!listed) return halvane::fail(std::move(listed).error());
  auto there = nft::lists_table(*listed, nft::kFamily, nft::kTable);
  if (!there) return halvane::fail(std::string("libnftables listed the tables unreadably"));
  return *there;
}

}  // namespace

halvane::Result<void, std::string> confine_outgoing_traffic(const Ipv4Address& allowed) {
  auto loaded = run(nft::loading(allowed));
  if (!loaded) return halvane::fail(std::move(loaded).error());
  // The kernel's own listing of what went in, as this library version spells it.
  auto listed = run(nft::table_listing());
  if (listed) {
    loaded_reference().keep(allowed,
                            nft::reference_after_loading(nft::loaded_entries(allowed), *listed));
  } else {
    loaded_reference().forget();
  }
  return {};
}

halvane::Result<void, std::string> lift_outgoing_confinement() {
  auto removed = run(nft::removal());
  if (!removed) return halvane::fail(std::move(removed).error());
  loaded_reference().forget();
  return {};
}

halvane::Result<bool, std::string> outgoing_confinement_in_place(const Ipv4Address& allowed) {
  auto listed = run(nft::table_listing());
  if (!listed) {
    // A table that isn't there can't be listed, and the library's words for that are the
    // system's, in the user's language: the list of tables tells it instead.
    auto there = table_listed();
    if (there && !*there) return false;
    return halvane::fail(std::move(listed).error());
  }
  return nft::shows(loaded_reference().for_address(allowed), *listed);
}

}  // namespace halvane::platform

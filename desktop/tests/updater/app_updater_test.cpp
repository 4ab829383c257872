// The update check over https, against a server on 127.0.0.1 whose certificate a test authority
// made at test time signed, trusted through SSL_CERT_FILE.
#include "updater/app_updater.hpp"

#include <gtest/gtest.h>

#include <string>

#include "logging/logging.hpp"
#include "run_task.hpp"
#include "test_server.hpp"
#include "updater/update_check.hpp"

namespace {

using halvane::net::testing::answer_each;
using halvane::net::testing::http_response;
using halvane::net::testing::RecordedRequest;
using halvane::net::testing::ScopedEnv;
using halvane::net::testing::TestAuthority;
using halvane::net::testing::TestServer;
using halvane::shell::SemanticVersion;
using halvane::shell::UpdaterSettings;
using halvane_app::updater::AppUpdater;
using halvane_app::updater::UpdateClient;
namespace updater = halvane_app::updater;

// The running version every case compares against: only a release strictly above 1.0.0 counts, so
// 1.0.0 and 0.9.0 both give no offer.
const SemanticVersion kOurVersion{1, 0, 0, "", ""};

// Wraps the fields into a description whose one package is for current_platform(), so the platform
// lookup succeeds and only the fields under test vary.
std::string description(const std::string& fields) {
  return "{" + fields + R"(,"platforms":{")" + std::string(updater::current_platform()) +
         R"(":{"url":"https://example.invalid/p","signature":"sig"}}})";
}

// An update server that answers every request so.
class UpdateServer {
 public:
  // Members are built in declaration order: the authority, then SSL_CERT_FILE pointing at its CA
  // file, then the server with the authority's certificate, so the variable is set before any
  // check builds a client. Every request gets the same status and body.
  UpdateServer(int status, std::string body)
      : trust_("SSL_CERT_FILE", authority_.ca_file()),
        server_(answer_each([status, body = std::move(body)](const RecordedRequest&) {
                  return http_response(status, body, "Content-Type: application/json\r\n");
                }),
                authority_.server_files()) {}

  std::string endpoint() const {
    return "https://localhost:" + std::to_string(server_.port()) + "/api/update.json";
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Lets a test tell whether several requests came over one connection.
  int connection_count() const { return server_.connection_count(); }

 private:
  TestAuthority authority_;
  ScopedEnv trust_;
  TestServer server_;
};

// The page's answer, or the error; through a client of its own unless one is given.
std::string check(const UpdaterSettings& settings, UpdateClient& clients) {
  // Each call builds a fresh updater from the settings but uses the client it is given, so
  // connections can outlive one updater.
  auto built = AppUpdater::build(settings, kOurVersion, clients);
  if (!built) return "build: " + built.error();
  // run_task drives the asynchronous check to its end; each failure is prefixed with its stage,
  // build or check, which the cases below match on.
  auto offered = halvane::testing::run_task(built->check());
  if (!offered) return "check: " + offered.error();
  return updater::write_update_check_result(updater::update_check_result(*offered));
}

// Gives each call a client of its own, so no connection is shared between calls.
std::string check(const UpdaterSettings& settings) {
  UpdateClient clients;
  return check(settings, clients);
}

TEST(AppUpdater, ReportsOnlyANewerVersionWithItsDateAndNotes) {
  const std::string nothing = R"({"available":false,"version":null,"date":null,"body":null})";
  struct Case {
    std::string fields;
    std::string answer;
  };
  // Each case gets its own server. Equal and older versions give nothing; a newer one is reported
  // with pub_date rewritten into the page's form (seconds fraction and offset with seconds spelled
  // out), and notes become body. Absent and null date or notes both give null.
  const Case cases[] = {
      {R"("version":"1.0.0","notes":"the same")", nothing},
      {R"("version":"0.9.0","pub_date":"2024-12-01T10:00:00Z")", nothing},
      {R"("version":"1.0.1")", R"({"available":true,"version":"1.0.1","date":null,"body":null})"},
      {R"("version":"1.2.0","pub_date":null,"notes":null)",
       R"({"available":true,"version":"1.2.0","date":null,"body":null})"},
      {R"("version":"1.1.0","pub_date":"2025-01-05T07:08:09.5-02:00","notes":"Plus rapide")",
       R"({"available":true,"version":"1.1.0","date":"2025-01-05 7:08:09.5 -02:00:00",)"
       R"("body":"Plus rapide"})"},
      {R"("version":"2.0.0","pub_date":"2025-06-30T12:00:00+05:30")",
       R"({"available":true,"version":"2.0.0","date":"2025-06-30 12:00:00.0 +05:30:00",)"
       R"("body":null})"},
  };
  for (const Case& c : cases) {
    UpdateServer server(200, description(c.fields));
    EXPECT_EQ(check({{server.endpoint()}, "key"}), c.answer) << c.fields;
    const auto requests = server.requests();
    // One GET per check: a successful check makes no second request.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/update.json");
  }
}

TEST(AppUpdater, FailsWithTheReasonWhenTheDescriptionCannotBeHad) {
  const std::string no_package =
      R"({"version":"1.1.0","platforms":{"plan9-mips":{"url":"u","signature":"s"}}})";
  // The only package is for another platform, so the lookup for current_platform() fails; the
  // expected text is taken from read_release_description itself instead of being written out.
  UpdateServer other_platform(200, no_package);
  const std::string expected_no_package = [&] {
    auto read = updater::read_release_description(no_package, updater::current_platform());
    return read ? std::string("(read)") : "check: " + read.error();
  }();
  EXPECT_EQ(check({{other_platform.endpoint()}, ""}), expected_no_package);
  // The reason must name the platform that was looked up.
  EXPECT_NE(expected_no_package.find(updater::current_platform()), std::string::npos)
      << expected_no_package;

  UpdateServer missing(404, R"({"error":"no such file"})");
  // A non-2xx status fails with the status line and the endpoint that gave it.
  EXPECT_EQ(check({{missing.endpoint()}, ""}),
            "check: the update server answered 404 Not Found for " + missing.endpoint());

  // closed_port() gives a port nothing listens on, so the connect is refused; the page's text
  // names only the stage, and the cause goes to the log.
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(halvane::net::testing::closed_port()) +
      "/api/update.json";
  EXPECT_EQ(check({{unreachable}, ""}),
            "check: error sending request for url (" + unreachable + ")");
}

TEST(AppUpdater, TriesTheEndpointsInOrder) {
  UpdateServer good(200, description(R"("version":"1.0.1")"));
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(halvane::net::testing::closed_port()) +
      "/api/update.json";
  // The first endpoint fails to connect and the second answers, so the result is the second's
  // offer: a failing endpoint is passed over and is not fatal.
  EXPECT_EQ(check({{unreachable, good.endpoint()}, ""}),
            R"({"available":true,"version":"1.0.1","date":null,"body":null})");
}

TEST(AppUpdater, TrustsOnlyTheConfiguredAuthorities) {
  UpdateServer server(200, description(R"("version":"1.0.1")"));
  const std::string endpoint = server.endpoint();
  // The system's store doesn't know the test authority.
  ScopedEnv system_store("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(check({{endpoint}, ""}), "check: error sending request for url (" + endpoint + ")");
  // No request reached the server, because the handshake failed before any HTTP was sent.
  EXPECT_TRUE(server.requests().empty());
}

// The page's text names the stage; the log says why, in the TLS library's words, each flaw in
// its own.
TEST(AppUpdater, LogsWhyACertificateWasRefused) {
  using Flaw = TestAuthority::Flaw;
  struct Case {
    Flaw flaw;
    std::string reason;
  };
  const Case cases[] = {
      {Flaw::unknown_authority, "(unable to get local issuer certificate)"},
      {Flaw::self_signed, "(self-signed certificate)"},
      {Flaw::wrong_host, "(hostname mismatch)"},
      {Flaw::expired, "(certificate has expired)"},
  };
  // One authority and one SSL_CERT_FILE serve all cases; only the server's certificate varies, so
  // each refusal has a single cause.
  TestAuthority authority;
  ScopedEnv trust("SSL_CERT_FILE", authority.ca_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TestServer server(answer_each([](const RecordedRequest&) { return http_response(200, "{}"); }),
                      authority.flawed_server_files(c.flaw));
    const std::string endpoint =
        "https://localhost:" + std::to_string(server.port()) + "/api/update.json";
    // The capture is per case, so a count of 1 means one warning per failed check.
    halvane_app::logging::RecordCapture capture;
    EXPECT_EQ(check({{endpoint}, ""}), "check: error sending request for url (" + endpoint + ")");

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, halvane_app::logging::Level::warn);
    EXPECT_EQ(records[0].target, "halvane_app::updater");
    // The message chains the page's text, the TLS stage and the library's reason in parentheses.
    EXPECT_EQ(records[0].message,
              "Update check failed: error sending request for url (" + endpoint +
                  "): tls handshake: certificate verify failed (SSL routines) " + c.reason);
  }
}

// The other causes are logged too, with the address that gave them.
TEST(AppUpdater, LogsEveryFailedEndpoint) {
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(halvane::net::testing::closed_port()) +
      "/api/update.json";
  // A 200 whose body is not JSON fails after the transport succeeded, so the two endpoints fail in
  // two different ways.
  UpdateServer not_json(200, "<html>");
  halvane_app::logging::RecordCapture capture;
  EXPECT_TRUE(check({{unreachable, not_json.endpoint()}, ""}).starts_with("check: "));
  const auto records = capture.records();
  // One warning per endpoint, in the order they were tried.
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].message, "Update check failed: error sending request for url (" +
                                    unreachable + "): connect: Connection refused");
  EXPECT_TRUE(records[1].message.starts_with("Update check failed: "));
  // The parse error's wording is the parser's own, so only the prefix and the endpoint at the end
  // are fixed.
  EXPECT_TRUE(records[1].message.ends_with(" (" + not_json.endpoint() + ")")) << records[1].message;
}

TEST(AppUpdater, ChecksShareTheRunsClientAndItsConnection) {
  UpdateServer server(200, description(R"("version":"1.0.1")"));
  UpdateClient clients;
  const std::string offer = R"({"available":true,"version":"1.0.1","date":null,"body":null})";
  EXPECT_EQ(check({{server.endpoint()}, ""}, clients), offer);
  EXPECT_EQ(check({{server.endpoint()}, ""}, clients), offer);
  EXPECT_EQ(server.requests().size(), 2U);
  // Two checks through one UpdateClient make two requests over a single connection, so the client
  // keeps it open across updaters.
  EXPECT_EQ(server.connection_count(), 1);
}

TEST(AppUpdater, CannotBeBuiltFromUnsoundSettings) {
  struct Case {
    UpdaterSettings settings;
    std::string error;
  };
  // The third case puts a valid https endpoint first, so every endpoint is checked and not only
  // the first; only prefixes are compared because the address parser's reason follows.
  const Case cases[] = {
      {{{}, "key"}, "build: no update endpoint is configured"},
      {{{"http://127.0.0.1:1/api/update.json"}, ""},
       "build: the update endpoint \"http://127.0.0.1:1/api/update.json\" is not an https address"},
      {{{"https://127.0.0.1:1/u.json", "ftp://127.0.0.1/u.json"}, ""},
       "build: the update endpoint \"ftp://127.0.0.1/u.json\" is not a valid address: "},
  };
  for (const Case& c : cases) {
    const std::string got = check(c.settings);
    EXPECT_TRUE(got.starts_with(c.error)) << got;
  }
}

}  // namespace

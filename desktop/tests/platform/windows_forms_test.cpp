// The Windows forms of the process runner, the error texts and the file steps, on a Windows
// system (or wine). Built and run by scripts/check-windows, not by CMake, whose build is the
// Linux one. The program doubles as the child that the process tests start: given one of the
// --child-* options it plays that part instead of running the tests.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/boot_time.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/firewall.hpp"
#include "platform/firewall_netsh.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/system_tools.hpp"
#include "platform/tool_failure.hpp"
#include "platform/unique_handle.hpp"
#include "platform/wide_text.hpp"
#include "usb_check/usb_check.hpp"

namespace {

using halvane::platform::from_wide;
using halvane::platform::os_error_text;
using halvane::platform::run_process;
using halvane::platform::to_wide;
using halvane::platform::UniqueHandle;

// ---- the child's parts -----------------------------------------------------------------------

void write_raw(DWORD stream, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr)) {
      return;
    }
    bytes.remove_prefix(put);
  }
}

// As a console program writes: in the OEM code page.
std::string to_oem(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The child's arguments as the system splits its command line, less its own name.
std::vector<std::wstring> child_arguments() {
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> arguments(split + 1, split + count);
  ::LocalFree(split);
  return arguments;
}

std::string own_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return from_wide(path);
}

DWORD console_processes() {
  DWORD ids[64];
  return ::GetConsoleProcessList(ids, 64);
}

// Whether this process reads as elevated, then what a switch-on and a switch-off answer; only
// ever called where the process is not elevated.
std::string firewall_report() {
  if (halvane::platform::process_is_elevated()) return "elevated\n";
  auto confined = halvane::platform::confine_outgoing_traffic(
      halvane::platform::Ipv4Address{{192, 168, 100, 1}});
  auto lifted = halvane::platform::lift_outgoing_confinement();
  return "not elevated\n" + (confined ? std::string("confined") : confined.error()) + "\n" +
         (lifted ? std::string("lifted") : lifted.error()) + "\n";
}

int run_child(const std::vector<std::wstring>& arguments) {
  const std::wstring& part = arguments[0];
  if (part == L"--child-echo-arguments") {
    // Each argument after this one, ended by a NUL.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      write_raw(STD_OUTPUT_HANDLE, to_oem(arguments[i]) + '\0');
    }
    return 0;
  }
  if (part == L"--child-exit") {
    // --child-exit <code> <stdout text> <stderr text>, the texts in the OEM code page.
    write_raw(STD_OUTPUT_HANDLE, to_oem(arguments[2]));
    write_raw(STD_ERROR_HANDLE, to_oem(arguments[3]));
    return std::stoi(arguments[1]);
  }
  if (part == L"--child-cat") {
    // Its input back on standard output, and on standard error too.
    std::vector<char> buffer(65536);
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer.data(),
                      static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
      write_raw(STD_OUTPUT_HANDLE, std::string_view(buffer.data(), got));
      write_raw(STD_ERROR_HANDLE, std::string_view(buffer.data(), got));
    }
    return 0;
  }
  if (part == L"--child-probe-handle") {
    // Whether the handle of that number is a pipe this child holds: one inherited by mistake.
    const auto value = static_cast<std::uintptr_t>(std::stoull(arguments[1]));
    auto* handle = reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
    DWORD flags = 0;
    const bool held =
        ::GetHandleInformation(handle, &flags) && ::GetFileType(handle) == FILE_TYPE_PIPE;
    write_raw(STD_OUTPUT_HANDLE, held ? "inherited" : "absent");
    return 0;
  }
  if (part == L"--child-console") {
    // How many processes share this child's console.
    write_raw(STD_OUTPUT_HANDLE, std::to_string(console_processes()));
    return 0;
  }
  if (part == L"--child-firewall") {
    write_raw(STD_OUTPUT_HANDLE, firewall_report());
    return 0;
  }
  if (part == L"--child-console-caller") {
    // How many share its console, and what a --child-console child it runs says.
    auto run = run_process(own_path(), {"--child-console"});
    write_raw(STD_OUTPUT_HANDLE, std::to_string(console_processes()) + ' ' +
                                     (run ? run->standard_output : "failed: " + run.error()));
    return 0;
  }
  return 99;
}

// ---- the tests -------------------------------------------------------------------------------

class ScratchDir {
 public:
  ScratchDir() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned n = ::GetCurrentProcessId();; ++n) {
      path_ = base / ("halvane-test-" + std::to_string(n));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file) {
  UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  std::string contents;
  std::vector<char> buffer(4096);
  DWORD got = 0;
  while (
      handle.valid() &&
      ::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
      got > 0) {
    contents.append(buffer.data(), got);
  }
  return contents;
}

bool oem_code_page_is_western() {
  return ::GetOEMCP() == 437 || ::GetOEMCP() == 850;
}

TEST(WindowsOsErrorText, IsTheSystemMessageOnOneLineAndTheNumber) {
  const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
  const std::string suffix = " (os error 2)";
  ASSERT_GT(text.size(), suffix.size() + 1) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text[text.size() - suffix.size() - 1], ' ') << text;

  // The customer bit: no system message has one.
  EXPECT_EQ(os_error_text(0x20001234), "Unknown error (os error 536875572)");
}

TEST(WindowsRunProcess, PassesArgumentsThroughWhole) {
  std::vector<std::string> tricky = {"",
                                     " ",
                                     "two words",
                                     "\"double quoted\"",
                                     "back\\slash\\",
                                     "\\\"",
                                     "a\\\\\"b",
                                     "%PATH%",
                                     "a;b|c&d^e<f>g",
                                     "line\nbreak",
                                     "tab\there",
                                     "name=Halvane-KillSwitch-Allow"};
  if (oem_code_page_is_western()) tricky.push_back("caf\xC3\xA9");
  std::vector<std::string> arguments = {"--child-echo-arguments"};
  arguments.insert(arguments.end(), tricky.begin(), tricky.end());

  auto run = run_process(own_path(), arguments);
  ASSERT_TRUE(run) << run.error();
  std::string expected;
  for (const std::string& argument : tricky) expected += argument + '\0';
  EXPECT_EQ(run->standard_output, expected);
  EXPECT_EQ(run->standard_error, "");
  EXPECT_EQ(run->exit_code, 0);
}

TEST(WindowsRunProcess, GivesTheExitCodeAndBothOutputsInUtf8) {
  auto run =
      run_process(own_path(), {"--child-exit", "7", "out\r\n", "Acc\xC3\xA8s refus\xC3\xA9."});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->standard_output, "out\r\n");
  if (!oem_code_page_is_western()) GTEST_SKIP() << "OEM code page " << ::GetOEMCP();
  // The child wrote "è" and "é" as single OEM bytes: they arrive as UTF-8, and the tool's
  // failure reading hands the page the line as it was meant.
  EXPECT_EQ(run->standard_error, "Acc\xC3\xA8s refus\xC3\xA9.");
  EXPECT_EQ(halvane::platform::tool_failure("netsh", *run), "Acc\xC3\xA8s refus\xC3\xA9.");
}

TEST(WindowsRunProcess, FailsToStartWithTheSystemsText) {
  auto missing = run_process("halvane-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ERROR_FILE_NOT_FOUND));

  auto unwritable = run_process("odd\"name", {});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), os_error_text(ERROR_BAD_ARGUMENTS));
}

TEST(WindowsRunProcess, FeedsInputWhileReadingBothOutputs) {
  // Far more than a pipe holds, echoed on both outputs as it comes in: writing it all before
  // reading, or reading one output before the other, would leave both sides waiting.
  std::string input;
  for (int i = 0; input.size() < 1000000; ++i) input += "line " + std::to_string(i) + "\n";
  auto echoed = run_process(own_path(), {"--child-cat"}, input);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_TRUE(echoed->standard_output == input);
  EXPECT_TRUE(echoed->standard_error == input);

  // A child that ends without reading its input is no error.
  auto unread = run_process(own_path(), {"--child-exit", "3", "", ""}, std::string(1000000, 'x'));
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_EQ(unread->exit_code, 3);

  // No input: the child sees its end at once.
  auto empty = run_process(own_path(), {"--child-cat"});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->standard_output, "");
}

// Runs this program with `options` straight through CreateProcessW, as run_process doesn't:
// with every inheritable handle and the creation flags given, and with `token` (through
// CreateProcessAsUserW) when one is given. Its output, or what failed.
std::string run_directly(const std::wstring& options, DWORD flags, HANDLE token = nullptr) {
  std::wstring line = L"\"" + to_wide(own_path()) + L"\" " + options;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r = nullptr;
  HANDLE out_w = nullptr;
  if (!::CreatePipe(&out_r, &out_w, &inheritable, 0)) return "no pipe";
  UniqueHandle out_read(out_r);
  {
    UniqueHandle out_write(out_w);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_w;
    startup.hStdError = out_w;
    PROCESS_INFORMATION started{};
    const BOOL created =
        token != nullptr ? ::CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr,
                                                  TRUE, flags, nullptr, nullptr, &startup, &started)
                         : ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                            nullptr, nullptr, &startup, &started);
    if (!created) return "not started";
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  std::string output;
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(out_read.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  return output;
}

TEST(WindowsRunProcess, TheChildInheritsNoOtherHandle) {
  // An inheritable pipe of this process, as a run on another thread holds one for a moment.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  UniqueHandle owned_read(read_end);
  UniqueHandle owned_write(write_end);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));

  // The probe itself: a child started with every inheritable handle finds it.
  ASSERT_EQ(run_directly(L"--child-probe-handle " + to_wide(value), 0), "inherited");

  auto run = run_process(own_path(), {"--child-probe-handle", value});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->standard_output, "absent");
}

TEST(WindowsRunProcess, StartsTheProgramWithNoFlagThatHidesItsConsole) {
  // Started without a flag of that kind, a console program shares its caller's console; one
  // hidden away gets a console of its own. The caller here is a child of the test's with a
  // console of its own, since the test program may have none (under wine its output is a pipe).
  const std::string counts = run_directly(L"--child-console-caller", CREATE_NEW_CONSOLE);
  // "<the caller's console, in processes> <the program's>"
  const auto blank = counts.find(' ');
  ASSERT_NE(blank, std::string::npos) << counts;
  const int caller = std::stoi(counts.substr(0, blank));
  ASSERT_GT(caller, 0) << "the caller got no console";
  EXPECT_EQ(counts.substr(blank + 1), std::to_string(caller + 1));
}

TEST(WindowsRunProcess, RunsOnSeveralThreadsAtOnce) {
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2; ++i) {
        const std::string mine = std::to_string(t) + "/" + std::to_string(i);
        auto run = run_process(own_path(), {"--child-echo-arguments", mine});
        if (!run || run->standard_output != mine + '\0') ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// How User Account Control made this process's token: full (elevated, a limited one linked to
// it), limited, or neither split (a standard user's, or with User Account Control off).
TOKEN_ELEVATION_TYPE own_elevation_type() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return TokenElevationTypeDefault;
  }
  UniqueHandle owned(token);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  ::GetTokenInformation(owned.get(), TokenElevationType, &type, sizeof(type), &size);
  return type;
}

// The limited token that goes with this elevated process's full one, as one to start a process
// with; none where the system won't give it (Windows gives it so only to a program with the right
// to act as part of the operating system).
UniqueHandle limited_token() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  UniqueHandle owned(token);
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!::GetTokenInformation(owned.get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
    return {};
  }
  UniqueHandle limited(linked.LinkedToken);
  HANDLE primary = nullptr;
  if (!::DuplicateTokenEx(limited.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                          TokenPrimary, &primary)) {
    return {};
  }
  return UniqueHandle(primary);
}

TEST(WindowsFirewall, AProcessThatIsNotElevatedChangesNoRuleAndSaysSo) {
  // wine runs every program as Windows runs an administrator's program started "as
  // administrator": elevated, with a limited token linked to its own. A child started with that
  // one is what a program started without elevation is.
  std::string report;
  const TOKEN_ELEVATION_TYPE type = own_elevation_type();
  if (type == TokenElevationTypeFull) {
    EXPECT_TRUE(halvane::platform::process_is_elevated());
    const UniqueHandle limited = limited_token();
    if (!limited.valid()) GTEST_SKIP() << "no process can be started with the limited token here";
    report = run_directly(L"--child-firewall", 0, limited.get());
  } else if (!halvane::platform::process_is_elevated()) {
    report = firewall_report();
  } else {
    GTEST_SKIP() << "elevated, with no limited token to compare with";
  }
  // netsh, had it run, would have answered otherwise: wine's with success, Windows' in its words.
  const std::string refused = halvane::platform::netsh::kNotElevated;
  EXPECT_EQ(report, "not elevated\n" + refused + "\n" + refused + "\n");
}

TEST(WindowsSystemTools, AreTakenFromTheSystemFolderAlone) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(length, 0u);
  auto netsh = halvane::platform::system_tool_path("netsh.exe");
  ASSERT_TRUE(netsh) << netsh.error();
  EXPECT_EQ(*netsh, from_wide(std::wstring_view(folder, length)) + "\\netsh.exe");
  EXPECT_NE(::GetFileAttributesW(to_wide(*netsh).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsRunProcess, StartsASystemToolFromTheSystemFolder) {
  // The system's own ipconfig, from the system folder, its listing read as the USB check reads
  // it. Run in a network namespace of its own, this system has only loopback: no box.
  auto checked = halvane_app::usb_check::check_rndis_interface();
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->platform, "windows");
  EXPECT_FALSE(checked->interface_found);
}

TEST(WindowsKnownFolders, RoamingAppDataIsAnExistingFolder) {
  const auto dir = halvane::platform::roaming_app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute()) << dir->string();
  EXPECT_TRUE(std::filesystem::is_directory(*dir)) << dir->string();
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The folder that holds `path` and everything below it are checked.
halvane::platform::CheckedPath checked(const std::filesystem::path& path) {
  return halvane::platform::CheckedPath::from(path.parent_path()) / path.filename();
}

// A symbolic link, where the system lets this process make one: Windows wants the right to, or
// developer mode; wine 8 answers success and makes nothing, hence the look afterwards.
bool make_link(const std::filesystem::path& link, const std::filesystem::path& target,
               bool to_folder) {
  const DWORD flags =
      (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0 &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsFiles, ReplaceWritesAFileOfItsOwnAndLeavesNoTemporary) {
  namespace platform = halvane::platform;
  ScratchDir scratch;
  const std::filesystem::path dir = scratch.path() / "roaming" / "halvane";
  const std::filesystem::path lock = dir / "kill-switch.lock";

  ASSERT_TRUE(platform::create_directories(checked(dir)));
  ASSERT_TRUE(platform::create_directories(checked(dir))) << "an existing folder is fine";
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::absent);

  const auto usual = platform::FileAccess::usual;
  const auto owner_only = platform::FileAccess::owner_only;
  ASSERT_TRUE(platform::replace_file(checked(lock), "a longer first content", usual));
  auto replaced = platform::replace_file(checked(lock), "active", owner_only);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(lock), "active");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"kill-switch.lock"});
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::regular_file);
  EXPECT_EQ(platform::path_kind(checked(dir)).value(), platform::PathKind::folder);
  EXPECT_EQ(platform::path_kind(checked(lock / "below")).value(), platform::PathKind::absent);
  EXPECT_EQ(platform::path_kind(checked("NUL")).value(), platform::PathKind::other);

  ASSERT_TRUE(platform::remove_file(checked(lock)));
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::absent);
  auto again = platform::remove_file(checked(lock));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), os_error_text(ERROR_FILE_NOT_FOUND));

  // A folder where the file should be: refused, left as it was, nothing left beside it.
  const std::filesystem::path planted_folder = dir / "planted";
  ASSERT_TRUE(platform::create_directories(checked(planted_folder / "inside")));
  auto onto_folder = platform::replace_file(checked(planted_folder), "active", owner_only);
  ASSERT_FALSE(onto_folder);
  EXPECT_NE(onto_folder.error().find("(os error "), std::string::npos) << onto_folder.error();
  EXPECT_FALSE(platform::remove_file(checked(planted_folder)));
  EXPECT_TRUE(std::filesystem::is_directory(planted_folder / "inside"));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"planted"});

  auto unwritable =
      platform::replace_file(checked(scratch.path() / "missing" / "file"), "x", usual);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), os_error_text(ERROR_PATH_NOT_FOUND));
}

// The file's last write as the system keeps it (hundreds of nanoseconds since 1601), on the wall
// clock; the boot began before now.
TEST(WindowsFiles, ModificationTimeIsTheFilesLastWriteAndTheBootCameBefore) {
  namespace platform = halvane::platform;
  ScratchDir scratch;
  const std::filesystem::path file = scratch.path() / "kill-switch.lock";
  ASSERT_TRUE(platform::replace_file(checked(file), "active", platform::FileAccess::owner_only));
  {
    UniqueHandle handle(
        ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle.valid());
    const std::uint64_t ticks = (1234567890ULL + 11644473600ULL) * 10000000ULL + 5000000ULL;
    FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(handle.get(), nullptr, nullptr, &written));
  }
  auto when = platform::modification_time(checked(file));
  ASSERT_TRUE(when) << when.error();
  EXPECT_EQ(*when, std::chrono::system_clock::time_point(std::chrono::seconds(1234567890) +
                                                         std::chrono::milliseconds(500)));
  EXPECT_FALSE(platform::modification_time(checked(scratch.path() / "nothing")));
  auto boot = platform::boot_time();
  ASSERT_TRUE(boot);
  EXPECT_LT(*boot, std::chrono::system_clock::now());
}

TEST(WindowsFiles, APlantedLinkIsReplacedOrRemovedItselfNeverFollowed) {
  namespace platform = halvane::platform;
  ScratchDir scratch;
  const std::filesystem::path target = scratch.path() / "target";
  const std::filesystem::path target_folder = scratch.path() / "target-folder";
  const std::filesystem::path lock = scratch.path() / "kill-switch.lock";
  ASSERT_TRUE(platform::replace_file(checked(target), "precious", platform::FileAccess::usual));
  ASSERT_TRUE(platform::create_directories(checked(target_folder / "inside")));
  if (!make_link(lock, target, false)) GTEST_SKIP() << "no symbolic link can be made here";

  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::link);
  auto replaced = platform::replace_file(checked(lock), "active", platform::FileAccess::owner_only);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(read_file(lock), "active");
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::regular_file);

  ASSERT_TRUE(platform::remove_file(checked(lock)));
  ASSERT_TRUE(make_link(lock, target, false));
  ASSERT_TRUE(platform::remove_file(checked(lock)));
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::absent);
  EXPECT_EQ(read_file(target), "precious");

  // A link to a folder goes as well, the folder and what it holds staying.
  ASSERT_TRUE(make_link(lock, target_folder, true));
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::link);
  auto removed = platform::remove_file(checked(lock));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(platform::path_kind(checked(lock)).value(), platform::PathKind::absent);
  EXPECT_TRUE(std::filesystem::is_directory(target_folder / "inside"));
}

TEST(WindowsFiles, ALinkOfTheUsersOwnIntoTheirOwnFolderIsFollowed) {
  namespace platform = halvane::platform;
  ScratchDir scratch;
  const std::filesystem::path roaming = scratch.path() / "roaming";
  const std::filesystem::path target_folder = scratch.path() / "dotfiles";
  ASSERT_TRUE(platform::create_directories(checked(target_folder)));
  if (!make_link(roaming, target_folder, true)) GTEST_SKIP() << "no symbolic link can be made here";

  const auto lock = platform::CheckedPath::from(roaming) / "halvane" / "kill-switch.lock";
  ASSERT_TRUE(platform::create_directories(lock.parent()));
  auto replaced = platform::replace_file(lock, "active", platform::FileAccess::owner_only);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target_folder / "halvane" / "kill-switch.lock"), "active");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::wstring> arguments = child_arguments();
  if (!arguments.empty() && arguments[0].starts_with(L"--child-")) return run_child(arguments);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

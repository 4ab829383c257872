#include <windows.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/unique_handle.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_command_line.hpp"
#include "text/utf8_lossy.hpp"

namespace halvane::platform {
namespace {

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

// `child_reads`: whether the child gets the read end (its input) or the write end (an output).
// Only the child's end can be inherited, and only by the one CreateProcessW call that lists it
// (see StartupAttributes): ours never leaves this process.
halvane::Result<Pipe, DWORD> make_pipe(bool child_reads) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return halvane::fail(::GetLastError());
  Pipe pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
  HANDLE child_end = child_reads ? pipe.read_end.get() : pipe.write_end.get();
  if (!::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return halvane::fail(::GetLastError());
  }
  return pipe;
}

// The attribute list that restricts what the child inherits to the given handles, however many
// other inheritable handles this process holds at that moment (those of a run on another thread).
// The list points into the object's own array, so it is neither copied nor moved.
class StartupAttributes {
 public:
  explicit StartupAttributes(std::array<HANDLE, 3> inherited) : inherited_(inherited) {}
  StartupAttributes(const StartupAttributes&) = delete;
  StartupAttributes& operator=(const StartupAttributes&) = delete;
  ~StartupAttributes() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }

  // 0, or the error that kept the list from being made.
  DWORD make() {
    SIZE_T size = 0;
    // The first call only says how much room the list needs, and fails with that.
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return ::GetLastError();
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     inherited_.data(), inherited_.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
      return ::GetLastError();
    }
    return 0;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::array<HANDLE, 3> inherited_;
  std::vector<char> storage_;
  bool initialized_ = false;
};

// Console programs write in the console's OEM code page (437 or 850 in the West, for a French
// "é"), not in UTF-8, and that is the page they use when their output is a pipe too.
std::string from_oem_code_page(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int wide_length = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, nullptr, 0);
  // Only a code page the system lacks fails here; UTF-8 is then the best guess.
  if (wide_length <= 0) return halvane::text::decode_utf8_lossy(bytes);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, wide.data(), wide_length);
  return from_wide(wide);
}

// Reads `from` to its end into `into`; 0 or the error of a failed read. The end is the child
// closing its side: ERROR_BROKEN_PIPE, or a read of nothing.
DWORD read_to_end(HANDLE from, std::string& into) {
  std::array<char, 16384> buffer{};
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_BROKEN_PIPE ? 0 : error;
    }
    if (got == 0) return 0;
    into.append(buffer.data(), got);
  }
}

// Writes `input` into `to`, then closes it so that the child sees the end of its input; 0 or the
// error of a failed write. A child that closed its input (or ended) before reading it all is no
// error: the rest goes unread.
DWORD write_all(UniqueHandle to, std::string_view input) {
  while (!input.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size(), 1 << 20));
    DWORD put = 0;
    if (!::WriteFile(to.get(), input.data(), chunk, &put, nullptr)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? 0 : error;
    }
    input.remove_prefix(put);
  }
  return 0;
}

}  // namespace

halvane::Result<ProcessOutput, std::string> run_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        std::string_view standard_input) {
  const std::optional<std::string> line = windows_command_line(program, arguments);
  if (!line) return halvane::fail(os_error_text(ERROR_BAD_ARGUMENTS));
  // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
  std::wstring command_line = to_wide(*line);

  auto in_pipe = make_pipe(true);
  if (!in_pipe) return halvane::fail(os_error_text(static_cast<int>(in_pipe.error())));
  auto out_pipe = make_pipe(false);
  if (!out_pipe) return halvane::fail(os_error_text(static_cast<int>(out_pipe.error())));
  auto err_pipe = make_pipe(false);
  if (!err_pipe) return halvane::fail(os_error_text(static_cast<int>(err_pipe.error())));

  StartupAttributes attributes(
      {in_pipe->read_end.get(), out_pipe->write_end.get(), err_pipe->write_end.get()});
  if (DWORD error = attributes.make()) return halvane::fail(os_error_text(static_cast<int>(error)));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_pipe->read_end.get();
  startup.StartupInfo.hStdOutput = out_pipe->write_end.get();
  startup.StartupInfo.hStdError = err_pipe->write_end.get();
  startup.lpAttributeList = attributes.list();

  // No application name: the program is looked up by name, the way the system does for a
  // command line. No process-creation flag but the one that the handle list needs: the program
  // gets the console that a command line would give it, none hidden away.
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &started)) {
    return halvane::fail(os_error_text(static_cast<int>(::GetLastError())));
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  thread.reset();

  // Only the child reads its input and writes its output now: our copies of those ends must go,
  // or the reads never end and a child that stops reading goes unnoticed.
  in_pipe->read_end.reset();
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  // Input and error output each on a thread of their own, standard output on this one: the
  // child can fill any of the three pipes in any order without stalling.
  std::string raw_output;
  std::string raw_error;
  DWORD write_error = 0;
  DWORD read_error = 0;
  DWORD error_read_error = 0;
  DWORD start_error = 0;
  {
    std::optional<std::jthread> writer;
    std::optional<std::jthread> error_reader;
    try {
      if (standard_input.empty()) {
        in_pipe->write_end.reset();  // the child sees the end of its input at once
      } else {
        writer.emplace(
            [&write_error, to = std::move(in_pipe->write_end), standard_input]() mutable {
              write_error = write_all(std::move(to), standard_input);
            });
      }
      error_reader.emplace(
          [&error_read_error, &raw_error, from = err_pipe->read_end.get(), child = process.get()] {
            error_read_error = read_to_end(from, raw_error);
            // A child left with no reader could block for ever, and the other threads with it.
            if (error_read_error != 0) ::TerminateProcess(child, error_read_error);
          });
    } catch (const std::system_error&) {
      start_error = ERROR_NOT_ENOUGH_MEMORY;
      // Without both threads the child can't be served: it is ended, so that the thread that was
      // made finishes and the wait below returns.
      ::TerminateProcess(process.get(), ERROR_NOT_ENOUGH_MEMORY);
      in_pipe->write_end.reset();
      err_pipe->read_end.reset();
    }
    if (start_error == 0) {
      read_error = read_to_end(out_pipe->read_end.get(), raw_output);
      if (read_error != 0) ::TerminateProcess(process.get(), read_error);
    } else {
      out_pipe->read_end.reset();
    }
  }  // both threads are joined here

  // Waited for on every path, so that no run leaves the child running behind it.
  const bool waited = ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0;
  const DWORD wait_error = waited ? 0 : ::GetLastError();
  for (DWORD error : {start_error, write_error, read_error, error_read_error, wait_error}) {
    if (error != 0) return halvane::fail(os_error_text(static_cast<int>(error)));
  }
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.get(), &exit_code)) {
    return halvane::fail(os_error_text(static_cast<int>(::GetLastError())));
  }

  ProcessOutput output;
  // Windows has no signals: a program always ends with a code, even one that was killed.
  output.exit_code = static_cast<int>(exit_code);
  output.standard_output = from_oem_code_page(raw_output);
  output.standard_error = from_oem_code_page(raw_error);
  return output;
}

}  // namespace halvane::platform

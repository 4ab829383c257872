// What the tests of the tray and the start-up share: one private X server, one private session
// bus and one scratch home for the test process (GTK keeps its display and bus connections until
// the process ends; the home goes with the process's end), and a watchdog so that a hung loop
// can't hang the test run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../support/scratch_home.hpp"
#include "session_bus.hpp"
#include "xvfb.hpp"

namespace halvane::testing {

class GuiEnvironment {
 public:
  static GuiEnvironment& get() {
    static GuiEnvironment environment;
    return environment;
  }

  const std::filesystem::path& home() const { return home_.path(); }
  const SessionBus& bus() const { return bus_; }

 private:
  GuiEnvironment() : bus_(home_.path()) {
    // Under a bare X server WebKit's DMA-BUF renderer shows nothing; pictures need the other.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }

  // Declared first, so that it goes last, once the bus and the X server have stopped.
  ScratchHome home_;
  shell::testing::Xvfb xvfb_;
  SessionBus bus_;
};

// How long a GUI test waits for what must come: a window, a page, a tray host's word. Only a
// hang takes this long; a loaded machine can take tens of seconds to start a web process, and a
// shorter wait would fail a test that is right.
inline constexpr std::chrono::seconds kGuiPatience{90};

// Each test: the environment, and a watchdog that ends a hung test (CTest's limit is longer).
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiEnvironment::get();
    ::alarm(240);
  }
  void TearDown() override { ::alarm(0); }
};

// Polls `probe` every 10 ms until it holds or `limit` has passed.
inline bool eventually_true(const std::function<bool()>& probe,
                            std::chrono::milliseconds limit = kGuiPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return probe();
}

}  // namespace halvane::testing

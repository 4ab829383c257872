// The one entry point that a window-system backend provides (gtk_shell.cpp here).
#pragma once

#include "shell/shell.hpp"

namespace halvane::shell {

Result<int> run_application(Application::Parts parts, AppContext context);

}  // namespace halvane::shell

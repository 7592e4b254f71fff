#pragma once
// The pointer read straight from the X server, for the pins' watch threads: each thread keeps
// its own connection, so a tick never waits for the main loop (also not during a drag).
#include <expected>
#include <string>

#include "src/shell/shell.hpp"

namespace vistelo::shell::gtk {

// Root-window position (physical pixels) and the left button, through XQueryPointer on the
// calling thread's connection to the display GDK uses; the connection closes with the thread.
std::expected<PointerState, std::string> query_pointer();

}  // namespace vistelo::shell::gtk

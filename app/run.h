#pragma once

namespace bfp::app {

// The program: configures logging, assembles the shell and the program's
// handlers, and runs the event loop until the process ends. Does not return.
[[noreturn]] void run(int argc, char** argv);

}  // namespace bfp::app

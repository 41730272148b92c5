#pragma once

#include <string>
#include <string_view>
#include <vector>

// How an installer is asked for the passive install mode and for starting the
// agent again afterwards with the arguments of the ended process.
namespace bfp::updater {

// An executable installer: "/passive" "/relaunch" "--", then the agent's
// arguments as they are.
std::vector<std::string> passive_installer_arguments(const std::vector<std::string>& relaunch);

// One Windows command line of args, quoted so that CommandLineToArgvW gives
// them back unchanged.
std::string windows_command_line(const std::vector<std::string>& args);

// The msiexec parameters for a package: install it passively, then start the
// agent with relaunch (in the BFP_RELAUNCH_ARGS property, quotes doubled as
// msiexec reads them).
std::string msiexec_parameters(std::string_view package, const std::vector<std::string>& relaunch);

}  // namespace bfp::updater

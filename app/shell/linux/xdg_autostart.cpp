/*
 * Manages a desktop entry file whose presence means start at log-on: enable writes it through a
 * temporary file and a rename, disable deletes it, and is_enabled reports only whether it exists.
 * The Exec line is built from the executable and each launch argument, quoted separately by
 * desktop_exec_argument.
 */
#include "shell/linux/xdg_autostart.h"

#include <fstream>
#include <system_error>

namespace bfp::shell {

XdgAutostart::XdgAutostart(std::filesystem::path entry_file, std::string name,
                           std::filesystem::path executable, std::vector<std::string> launch_args)
    : entry_file_(std::move(entry_file)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      launch_args_(std::move(launch_args)) {}

std::string desktop_exec_argument(std::string_view arg) {
    static constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    bool needs_quotes = arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
    if (needs_quotes)
        quoted.push_back('"');
    for (char c : arg) {
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted.push_back('\\');
        if (c == '%')
            quoted.push_back('%');
        quoted.push_back(c);
    }
    if (needs_quotes)
        quoted.push_back('"');
    // The key file's own escapes come on top of the Exec quoting.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string XdgAutostart::entry_text() const {
    std::string exec = desktop_exec_argument(executable_.string());
    for (const std::string& a : launch_args_)
        exec += " " + desktop_exec_argument(a);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name_ +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

ShellResult<void> XdgAutostart::enable() {
    std::error_code ec;
    std::filesystem::create_directories(entry_file_.parent_path(), ec);
    if (ec)
        return make_err(ShellError{"cannot create " + entry_file_.parent_path().string() + ": " +
                                   ec.message()});
    // Written beside the entry and renamed over it, so a session that starts
    // meanwhile never reads half an entry.
    std::filesystem::path tmp = entry_file_;
    tmp += ".tmp";
    {
        // trunc overwrites a temporary file left from an earlier failed attempt.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << entry_text();
        out.flush();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return make_err(ShellError{"cannot write " + tmp.string()});
        }
    }
    // The temporary file sits in the same folder, so the rename replaces the old entry in one
    // step.
    std::filesystem::rename(tmp, entry_file_, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
        return make_err(ShellError{"cannot write " + entry_file_.string() + ": " + ec.message()});
    }
    return {};
}

ShellResult<void> XdgAutostart::disable() {
    std::error_code ec;
    // Removing a file that does not exist is not an error, so disabling twice succeeds.
    std::filesystem::remove(entry_file_, ec);
    if (ec)
        return make_err(ShellError{"cannot remove " + entry_file_.string() + ": " + ec.message()});
    return {};
}

ShellResult<bool> XdgAutostart::is_enabled() {
    std::error_code ec;
    // Only existence is checked; an entry with other content still counts as enabled.
    bool exists = std::filesystem::exists(entry_file_, ec);
    if (ec)
        return make_err(ShellError{"cannot inspect " + entry_file_.string() + ": " + ec.message()});
    return exists;
}

}  // namespace bfp::shell

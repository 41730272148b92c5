#include "updater/portable/installer_command.h"

namespace bfp::updater {
namespace {

// The rules CommandLineToArgvW undoes: backslashes are literal unless they
// precede a quote, where 2n (+1) backslashes give n (and a literal quote).
//   abc        → abc
//   a b        → "a b"
//   a"b        → "a\"b"
//   C:\dir x\  → "C:\dir x\\"
std::string quote_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string msi_property_value(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

}  // namespace

std::vector<std::string> passive_installer_arguments(const std::vector<std::string>& relaunch) {
    std::vector<std::string> args = {"/passive", "/relaunch", "--"};
    args.insert(args.end(), relaunch.begin(), relaunch.end());
    return args;
}

std::string windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty())
            line += ' ';
        line += quote_argument(arg);
    }
    return line;
}

std::string msiexec_parameters(std::string_view package, const std::vector<std::string>& relaunch) {
    return "/i " + quote_argument(package) + " /passive BFP_RELAUNCH=1 BFP_RELAUNCH_ARGS=" +
           msi_property_value(windows_command_line(relaunch));
}

}  // namespace bfp::updater

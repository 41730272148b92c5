// One update pass of the Windows updater facility, for the round trip under
// Wine (tests/installer/update_round_trip_test.sh):
//   update_round_trip --trust <certificate.der>
//       trusts the run's certificate in this Wine prefix's user root store
//   update_round_trip <manifest address> <public key, base64 of the file>
//       check, download (verified) and install; the install runs the exit
//       clean-up, starts the installer in passive mode and ends the process
//       with code 0. Each step is written to standard output.
// Exit codes: 0 installed (the process ended inside the install), 2 check or
// download failed, 3 install returned, 4 usage.
#include <windows.h>
// windows.h first: wincrypt.h relies on it.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/win32/win32_updater.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int trust(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (der.empty())
        return 4;
    const BOOL ok = CertAddEncodedCertificateToSystemStoreA(
        "ROOT", reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    return ok ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--trust")
        return trust(argv[2]);
    if (argc != 3)
        return 4;
    bfp::updater::ShellHooks hooks;
    hooks.exit_cleanup = [] { say("exit_cleanup"); };
    hooks.undo_exit_cleanup = [] { say("undo_exit_cleanup"); };
    hooks.process_args = {"update_round_trip.exe", "--hidden", "two words"};
    auto facility = bfp::shell::make_win32_update_facility(std::move(hooks), argv[2]);

    auto session = facility->build(argv[1], std::chrono::seconds(30));
    if (!session) {
        say("build failed: " + session.error());
        return 2;
    }
    auto offer = (*session)->check();
    if (!offer || !offer->has_value()) {
        say("check: " + (offer ? std::string("no newer release") : offer.error()));
        return 2;
    }
    say("offer " + (*offer)->version);
    auto bytes = (*session)->download(**offer, {});
    if (!bytes) {
        say("download failed: " + bytes.error());
        return 2;
    }
    say("verified");
    auto installed = facility->install(**offer, std::move(bytes).value());
    say("install returned: " + (installed ? std::string("ok") : installed.error()));
    return 3;
}

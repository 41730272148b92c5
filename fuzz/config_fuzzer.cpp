// Loading "config.json": any file gives a record without a fault, and the
// record loaded writes a file that loads back to the same record.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/agent_config.h"
#include "fuzz_input.h"

namespace {

// Marks the bytes instead of sealing them: enough to read back what it wrote.
class MarkingProtection final : public bfp::DataProtection {
  public:
    bfp::Result<std::vector<std::uint8_t>, bfp::ProtectionError> protect(
        const std::vector<std::uint8_t>& plain) override {
        std::vector<std::uint8_t> out = {'P', ':'};
        out.insert(out.end(), plain.begin(), plain.end());
        return out;
    }
    bfp::Result<std::vector<std::uint8_t>, bfp::ProtectionError> unprotect(
        const std::vector<std::uint8_t>& sealed) override {
        if (sealed.size() < 2 || sealed[0] != 'P' || sealed[1] != ':')
            return bfp::make_err(bfp::ProtectionError{0, "not sealed here"});
        return std::vector<std::uint8_t>(sealed.begin() + 2, sealed.end());
    }
};

const std::filesystem::path& config_path() {
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() /
                      ("bfp-fuzz-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder / "config.json";
    }();
    return path;
}

void write(std::string_view text) {
    std::ofstream(config_path(), std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MarkingProtection protection;
    write(bfp::fuzz::text(data, size));
    const bfp::AgentConfig loaded = bfp::load_agent_config(config_path(), protection);
    auto text = bfp::agent_config_file_text(loaded, protection);
    bfp::fuzz::require(text.ok(), "a loaded record can be written");
    write(*text);
    bfp::fuzz::require(bfp::load_agent_config(config_path(), protection) == loaded,
                       "the written record loads back the same");
    return 0;
}

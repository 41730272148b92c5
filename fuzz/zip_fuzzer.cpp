// The zip reader of the install step: the entries, their bytes and the
// installer kind read from them.
#include "fuzz_input.h"
#include "updater/installer.h"
#include "updater/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto archive = bfp::fuzz::text(data, size);
    (void)bfp::updater::installer_kind(archive);
    auto entries = bfp::updater::list_zip(archive);
    if (!entries)
        return 0;
    for (const auto& entry : *entries) {
        bfp::fuzz::require(bfp::updater::is_safe_entry_name(entry.name),
                           "a listed entry has a safe name");
        if (auto bytes = bfp::updater::read_zip_entry(archive, entry)) {
            bfp::fuzz::require(bytes->size() == entry.size, "an entry read has its listed size");
            (void)bfp::updater::installer_kind(*bytes);
        }
    }
    return 0;
}

// DPAPI for the current user: no additional entropy, never a prompt.
#include "platform/data_protection.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <memory>

#include "platform/windows/system_message.h"

namespace bfp {
namespace {

// Frees the result buffer that DPAPI allocates.
struct LocalFreeDeleter {
    void operator()(BYTE* p) const noexcept { LocalFree(p); }
};
using unique_local = std::unique_ptr<BYTE, LocalFreeDeleter>;

// Captures GetLastError before any string work and keeps the numeric code beside the step name and
// system text.
ProtectionError last_error(const char* step) {
    const DWORD code = GetLastError();
    return ProtectionError{static_cast<int>(code),
                           std::string(step) + ": " + win::os_error(code).display()};
}

// The blob borrows the vector's bytes, so the vector must outlive the DPAPI call. The const_cast
// is needed only because DATA_BLOB's pointer is non-const.
DATA_BLOB input_blob(const std::vector<std::uint8_t>& bytes) {
    // DPAPI wants a pointer even for no bytes.
    static BYTE none = 0;
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = bytes.empty() ? &none : const_cast<BYTE*>(bytes.data());
    return blob;
}

// The guard frees DPAPI's buffer once the copy is built, or if building it throws.
std::vector<std::uint8_t> take(DATA_BLOB& out) {
    unique_local owned(out.pbData);
    return std::vector<std::uint8_t>(out.pbData, out.pbData + out.cbData);
}

class DpapiProtection final : public DataProtection {
  public:
    Result<std::vector<std::uint8_t>, ProtectionError> protect(
        const std::vector<std::uint8_t>& plain) override {
        DATA_BLOB in = input_blob(plain);
        DATA_BLOB out{};
        // Passes no description, entropy or prompt. CRYPTPROTECT_UI_FORBIDDEN makes the call fail
        // rather than show UI. Only the same user can unprotect the result.
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
            return make_err(last_error("CryptProtectData"));
        }
        return take(out);
    }

    Result<std::vector<std::uint8_t>, ProtectionError> unprotect(
        const std::vector<std::uint8_t>& sealed) override {
        DATA_BLOB in = input_blob(sealed);
        DATA_BLOB out{};
        // Entropy is null here as in protect, since the two calls must match to open sealed data.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out)) {
            return make_err(last_error("CryptUnprotectData"));
        }
        return take(out);
    }
};

}  // namespace

std::shared_ptr<DataProtection> platform_data_protection() {
    return std::make_shared<DpapiProtection>();
}

}  // namespace bfp

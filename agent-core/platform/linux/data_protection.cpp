/*
 * Seals and opens data with libsodium's secretbox under a per-user key stored in token.key, in the
 * application's folder inside the user's data folder. The key is read, or created when the file is
 * missing, on the first protect or unprotect call and then cached; a mutex serialises calls so the
 * key is loaded only once. Sealed data is laid out as the random nonce followed by the MAC and the
 * ciphertext. Key creation writes a temporary file and hard-links it into place, then always
 * rereads the file, so concurrent processes end up with the same key.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "build_settings.h"

namespace bfp {
namespace {

using Key = std::array<std::uint8_t, crypto_secretbox_KEYBYTES>;

// Keeps the errno value in code so callers can test it (load_key looks for ENOENT) and appends the
// system's text for it.
ProtectionError os_failure(const std::string& what, int code) {
    return ProtectionError{code, what + ": " + std::generic_category().message(code)};
}

// $XDG_DATA_HOME, else ~/.local/share, as the XDG base-directory rules say.
std::filesystem::path user_data_folder() {
    // A relative or empty XDG_DATA_HOME is ignored; then HOME, then the password database entry,
    // is used. An empty path means no folder could be found.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !home[0])
        return {};
    return std::filesystem::path(home) / ".local" / "share";
}

// Closes the descriptor on every return path; a negative value from a failed open is never closed.
class FdCloser {
  public:
    explicit FdCloser(int fd) : fd_(fd) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    ~FdCloser() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

Result<Key, ProtectionError> read_key(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the key path itself is a symbolic link.
    FdCloser fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return make_err(os_failure("cannot open " + path.string(), errno));
    Key key{};
    std::size_t got = 0;
    // Reads up to one byte past the key into a scratch byte. Example: a file one byte too long
    // ends with got equal to the key size plus one, while a short file stops at end of file with
    // got below it; both are rejected.
    while (got <= key.size()) {
        std::uint8_t extra[1];
        std::uint8_t* dst = got < key.size() ? key.data() + got : extra;
        std::size_t want = got < key.size() ? key.size() - got : 1;
        ssize_t n = ::read(fd.get(), dst, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_err(os_failure("cannot read " + path.string(), errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A wrong-sized file gets code 0, not ENOENT, so load_key reports it instead of replacing it
    // with a new key.
    if (got != key.size())
        return make_err(ProtectionError{0, "the key file " + path.string() + " is damaged"});
    return key;
}

// Writes a fresh key under a temporary name and links it into place, so two
// processes starting at once agree on one key and nobody reads half a file.
Result<Key, ProtectionError> create_key(const std::filesystem::path& path) {
    Key key;
    randombytes_buf(key.data(), key.size());
    // The process id in the name, as in token.key.new.4242, keeps concurrent processes from
    // sharing a temporary file; a leftover from an earlier process with the same id is unlinked
    // first.
    auto temp = path;
    temp += ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    {
        // O_EXCL with mode 0600 creates a fresh file readable and writable only by its owner (the
        // umask can only narrow this).
        FdCloser fd(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0)
            return make_err(os_failure("cannot create " + temp.string(), errno));
        // A short write counts as failure; the fsync puts the bytes on disk before the file
        // becomes visible under the real name.
        if (::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
            ::fsync(fd.get()) != 0) {
            int e = errno;
            ::unlink(temp.c_str());
            return make_err(os_failure("cannot write " + temp.string(), e));
        }
    }
    // Unlike rename, link fails with EEXIST instead of replacing an existing key, so the first
    // process to link wins. errno is saved before the unlink can change it.
    int linked = ::link(temp.c_str(), path.c_str());
    int e = errno;
    ::unlink(temp.c_str());
    // This process's copy is wiped and the file is reread, so every process uses whichever key was
    // linked first.
    sodium_memzero(key.data(), key.size());
    if (linked != 0 && e != EEXIST)
        return make_err(os_failure("cannot create " + path.string(), e));
    return read_key(path);
}

class SecretBoxProtection final : public DataProtection {
  public:
    ~SecretBoxProtection() override {
        if (key_)
            sodium_memzero(key_->data(), key_->size());
    }

    Result<std::vector<std::uint8_t>, ProtectionError> protect(
        const std::vector<std::uint8_t>& plain) override {
        std::lock_guard lock(m_);
        if (auto k = load_key(); !k)
            return make_err(std::move(k).error());
        // Example: with 24 nonce bytes and 16 MAC bytes, 10 bytes of plain data seal to 50 bytes.
        std::vector<std::uint8_t> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                         plain.size());
        std::uint8_t* nonce = sealed.data();
        // A fresh random nonce on every call means sealing the same data twice gives different
        // output.
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(),
                              nonce, key_->data());
        return sealed;
    }

    Result<std::vector<std::uint8_t>, ProtectionError> unprotect(
        const std::vector<std::uint8_t>& sealed) override {
        std::lock_guard lock(m_);
        // Checked before any arithmetic, so box_len minus the MAC size cannot wrap; sealed empty
        // data is exactly this long and passes.
        if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
            return make_err(ProtectionError{0, "the protected data is too short"});
        }
        if (auto k = load_key(); !k)
            return make_err(std::move(k).error());
        const std::uint8_t* nonce = sealed.data();
        const std::uint8_t* box = nonce + crypto_secretbox_NONCEBYTES;
        std::size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
        std::vector<std::uint8_t> plain(box_len - crypto_secretbox_MACBYTES);
        // Fails when the MAC does not verify, as with another user's key or altered bytes; the
        // partly filled buffer is then discarded.
        if (crypto_secretbox_open_easy(plain.data(), box, box_len, nonce, key_->data()) != 0) {
            return make_err(
                ProtectionError{0, "the protected data does not open with this user's key"});
        }
        return plain;
    }

  private:
    // The key is read (or made) on first use and kept for the process.
    Result<void, ProtectionError> load_key() {
        // Only success is cached; after a failure the next call tries again.
        if (key_)
            return {};
        // sodium_init may be called again; only a negative result means failure.
        if (sodium_init() < 0)
            return make_err(ProtectionError{0, "libsodium could not be initialised"});
        auto data = user_data_folder();
        if (data.empty())
            return make_err(ProtectionError{0, "no user data folder"});
        auto folder = data / build::APP_IDENTIFIER;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return make_err(os_failure("cannot create " + folder.string(), ec.value()));
        auto path = folder / "token.key";
        auto key = read_key(path);
        // Only a missing file leads to creating a key. An unreadable or damaged key file is an
        // error, because replacing it would leave earlier sealed data unopenable.
        if (!key && key.error().code == ENOENT)
            key = create_key(path);
        if (!key)
            return make_err(std::move(key).error());
        key_ = *key;
        // The member now holds the key, so the temporary in the result is wiped.
        sodium_memzero(key->data(), key->size());
        return {};
    }

    std::mutex m_;
    std::optional<Key> key_;
};

}  // namespace

// Each call returns a new object with its own mutex and key cache.
std::shared_ptr<DataProtection> platform_data_protection() {
    return std::make_shared<SecretBoxProtection>();
}

}  // namespace bfp

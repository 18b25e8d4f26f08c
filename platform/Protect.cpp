#include "platform/Protect.h"

#include "platform/Files.h"
#include "platform/IniFiles.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kMarker = "DPAPI1:";
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;
constexpr int kB64 = sodium_base64_VARIANT_ORIGINAL;

// Wipes the key from memory when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeyBytes> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ReadKey(const std::string& path, Key& key)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeyBytes);
    if (ok) {
        std::size_t got = 0;
        while (got < kKeyBytes) {
            const ssize_t n = read(fd, key.bytes.data() + got, kKeyBytes - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == kKeyBytes;
        // A key file that others may read is closed to them at once.
        if (ok && (st.st_mode & 077) != 0)
            fchmod(fd, 0600);
    }
    close(fd);
    return ok;
}

// Makes the key file: written in full to a private temporary file (mode 0600
// from its creation on), then linked into place, so a key file is never seen
// half written or readable by others, and a key made meanwhile by another
// process is kept rather than replaced.
bool CreateKey(const std::string& path)
{
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (!ForceDirectories(folder, 0700))
        return false;
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(randombytes_uniform(1000000000));
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    while (ok && done < kKeyBytes) {
        const ssize_t n = write(fd, key.bytes.data() + done, kKeyBytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    unlink(tmp.c_str());
    return ok;
}

bool GetKey(Key& key, bool create)
{
    if (!SodiumReady())
        return false;
    const std::string path = ProtectKeyPath();
    if (ReadKey(path, key))
        return true;
    // Only a missing key file is made anew; a damaged one is left alone, as
    // values sealed with it might still be recovered from a copy.
    if (!create || errno != ENOENT)
        return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return false;
    return CreateKey(path) && ReadKey(path, key);
}

} // namespace

std::string ProtectKeyPath()
{
    return SettingsFolder() + "/tavro/protect.key";
}

bool IsProtectedText(const std::string& stored)
{
    return stored.size() > kMarker.size() && stored.compare(0, kMarker.size(), kMarker) == 0;
}

std::optional<std::string> ProtectText(const std::string& clear)
{
    Key key;
    if (!GetKey(key, true))
        return std::nullopt;
    std::vector<unsigned char> sealed(kNonceBytes + kMacBytes + clear.size());
    randombytes_buf(sealed.data(), kNonceBytes);
    if (crypto_secretbox_easy(sealed.data() + kNonceBytes, reinterpret_cast<const unsigned char*>(clear.data()),
                              clear.size(), sealed.data(), key.bytes.data()) != 0)
        return std::nullopt;
    std::string b64(sodium_base64_ENCODED_LEN(sealed.size(), kB64), '\0');
    sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(), kB64);
    b64.resize(b64.find('\0'));
    return kMarker + b64;
}

std::optional<std::string> UnprotectText(const std::string& stored)
{
    if (!IsProtectedText(stored))
        return std::nullopt;
    const char* b64 = stored.data() + kMarker.size();
    const std::size_t b64Len = stored.size() - kMarker.size();
    std::vector<unsigned char> sealed(b64Len / 4 * 3 + 3);
    std::size_t binLen = 0;
    const char* end = nullptr;
    if (sodium_base642bin(sealed.data(), sealed.size(), b64, b64Len, nullptr, &binLen, &end, kB64) != 0 ||
        end != b64 + b64Len || binLen < kNonceBytes + kMacBytes)
        return std::nullopt;
    Key key;
    if (!GetKey(key, false))
        return std::nullopt;
    std::string clear(binLen - kNonceBytes - kMacBytes, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), sealed.data() + kNonceBytes,
                                   binLen - kNonceBytes, sealed.data(), key.bytes.data()) != 0)
        return std::nullopt;
    return clear;
}

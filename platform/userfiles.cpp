#include "userfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr unsigned kPermissionBits = 0777;

// The mode a new file gets from a default ACL in the kernel's stored form
// (little-endian: version 2, then entries of tag, permissions and id).
std::optional<unsigned> modeOfDefaultAcl(const std::string& folder)
{
    const char* name = "system.posix_acl_default";
    const ssize_t size = ::getxattr(folder.c_str(), name, nullptr, 0);
    if (size <= 0 || size > 65536)
        return std::nullopt;
    std::vector<unsigned char> acl(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(folder.c_str(), name, acl.data(), acl.size());
    if (got < 4 || (got - 4) % 8 != 0)
        return std::nullopt;
    auto word16 = [&](std::size_t at) { return unsigned(acl[at]) | unsigned(acl[at + 1]) << 8; };
    if (word16(0) != 2 || word16(2) != 0)
        return std::nullopt;
    int userObj = -1, groupObj = -1, mask = -1, other = -1;
    for (std::size_t at = 4; at + 8 <= std::size_t(got); at += 8) {
        const int perm = int(word16(at + 2) & 7);
        switch (word16(at)) {
        case 0x01: userObj = perm; break;
        case 0x04: groupObj = perm; break;
        case 0x10: mask = perm; break;
        case 0x20: other = perm; break;
        default: break; // named users and groups: the mask covers them
        }
    }
    if (userObj < 0 || groupObj < 0 || other < 0)
        return std::nullopt;
    // Created with 0666: no execute bit, and the mask (else the owning group)
    // stands in the group bits.
    const unsigned group = unsigned(mask >= 0 ? mask : groupObj);
    return (unsigned(userObj) & 6) << 6 | (group & 6) << 3 | (unsigned(other) & 6);
}

} // namespace

std::optional<unsigned> processUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return std::nullopt;
    std::optional<unsigned> mask;
    char line[256];
    while (std::fgets(line, sizeof(line), status)) {
        if (std::strncmp(line, "Umask:", 6) != 0)
            continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(line + 6, &end, 8);
        if (errno == 0 && end != line + 6 && value <= kPermissionBits)
            mask = unsigned(value);
        break;
    }
    std::fclose(status);
    return mask;
}

std::optional<unsigned> newFileMode(const std::string& folder)
{
    if (const auto fromAcl = modeOfDefaultAcl(folder))
        return fromAcl;
    const auto mask = processUmask();
    if (!mask)
        return std::nullopt;
    return 0666u & ~*mask;
}

std::optional<unsigned> regularFileMode(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return unsigned(st.st_mode) & kPermissionBits;
}

int setOwnFileMode(const std::string& path, unsigned mode)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        error = EPERM;
    else if (::fchmod(fd, mode & kPermissionBits) != 0)
        error = errno;
    ::close(fd);
    return error;
}

std::size_t fileNameLimit(const std::string& folder)
{
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : std::size_t(255);
}

int createUniqueFile(std::string& pathTemplate, std::size_t suffixLength)
{
    if (suffixLength > pathTemplate.size())
        return EINVAL;
    std::vector<char> name(pathTemplate.begin(), pathTemplate.end());
    name.push_back('\0');
    // Created 0600 and never opened by a name another process chose.
    const int fd = ::mkostemps(name.data(), int(suffixLength), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    pathTemplate.assign(name.data());
    return 0;
}

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without it: a new link fails where a name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor links (FAT, some shares): the last look before the move.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int renameReplacing(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace platform

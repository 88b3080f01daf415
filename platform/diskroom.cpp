#include "diskroom.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

std::int64_t freeBytesAt(const std::string& path, int& error)
{
    error = 0;
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        error = errno;
        return -1;
    }
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
}

int allocateFileBlocks(const std::string& path, std::int64_t length)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc;
    do {
        rc = ::posix_fallocate(fd, 0, off_t(length));
    } while (rc == EINTR);
    ::close(fd);
    return rc;
}

} // namespace platform

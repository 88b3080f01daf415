#include "diskroom.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>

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

int allocateFileBlocks(int fd, std::int64_t length)
{
    // fallocate itself, never posix_fallocate: where the file system gives
    // no blocks ahead, the C library writes zero bytes into the file instead,
    // over what another process may just have written through its mapping.
    while (::fallocate(fd, 0, 0, off_t(length)) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace platform

#include "logindexblocks.h"

#include "diskroom.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/mman.h>
#include <sys/types.h>

namespace platform {

namespace {

using MapCall = void* (*)(void*, size_t, int, int, int, off_t);

// The mapping call SQLite used before ours, and the reserve.
std::atomic<MapCall> g_map{nullptr};
std::atomic<std::int64_t> g_reserve{0};

// An error that says the file system gives no blocks ahead, rather than
// that it has none to give.
bool cannotAllocateAhead(int error)
{
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENODEV || error == ESPIPE;
}

void* mapWithBlocks(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    const MapCall map = g_map.load(std::memory_order_acquire);
    // SQLite maps a database file only for reading; writable and shared it
    // maps the log's index alone.
    if ((protection & PROT_WRITE) && (flags & MAP_SHARED) && fd >= 0) {
        const std::int64_t end = std::max<std::int64_t>(g_reserve.load(std::memory_order_relaxed),
                                                        std::int64_t(offset) + std::int64_t(length));
        const int error = allocateFileBlocks(fd, end);
        if (error != 0 && !cannotAllocateAhead(error)) {
            errno = error;
            return MAP_FAILED;
        }
    }
    return map(address, length, protection, flags, fd, offset);
}

} // namespace

bool giveLogIndexesDiskBlocks(std::int64_t reserveBytes, std::string* error)
{
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [reserveBytes] {
        sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) {
            failure = "SQLite has no replaceable system calls";
            return;
        }
        const auto current = reinterpret_cast<MapCall>(vfs->xGetSystemCall(vfs, "mmap"));
        if (!current) {
            failure = "SQLite does not map its files";
            return;
        }
        g_reserve.store(reserveBytes, std::memory_order_relaxed);
        g_map.store(current, std::memory_order_release);
        const int rc = vfs->xSetSystemCall(vfs, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(&mapWithBlocks));
        if (rc != SQLITE_OK)
            failure = std::string("SQLite refused the mapping call: ") + sqlite3_errstr(rc);
    });
    if (!failure.empty() && error)
        *error = failure;
    return failure.empty();
}

} // namespace platform

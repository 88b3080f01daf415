#include "periodicsync.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

PeriodicSync::PeriodicSync(std::chrono::milliseconds interval)
    : m_interval(interval)
{
}

PeriodicSync::~PeriodicSync()
{
    stop();
}

bool PeriodicSync::start(std::FILE* f, const std::string& path)
{
    stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing of an earlier file counts for this one.
    m_error = 0;
    m_gone = false;
    m_synced = 0;
    m_stats = Stats();
    if (!f)
        return false;
    const int fd = ::fcntl(::fileno(f), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_path = path;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void PeriodicSync::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int PeriodicSync::error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

bool PeriodicSync::fileGone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gone;
}

std::int64_t PeriodicSync::syncedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_synced;
}

PeriodicSync::Stats PeriodicSync::stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

void PeriodicSync::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int fd = m_fd;
    const std::string path = m_path;
    struct stat own {};
    const bool known = ::fstat(fd, &own) == 0;
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        // What was written before the sync began is on the disk once it went.
        struct stat before {};
        const std::int64_t length = ::fstat(fd, &before) == 0 ? std::int64_t(before.st_size) : -1;
        int rc;
        do {
            rc = ::fdatasync(fd);
        } while (rc != 0 && errno == EINTR);
        const int syncError = rc == 0 ? 0 : errno;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        // The name leads to another file, or to none: the folder is gone.
        struct stat named {};
        const bool gone = known
                          && (::stat(path.c_str(), &named) != 0
                                  ? (errno == ENOENT || errno == ENOTDIR)
                                  : (named.st_dev != own.st_dev || named.st_ino != own.st_ino));
        lock.lock();
        ++m_stats.syncs;
        m_stats.totalMs += ms;
        if (ms > m_stats.maxMs)
            m_stats.maxMs = ms;
        if (syncError != 0 && m_error == 0)
            m_error = syncError;
        if (syncError == 0 && m_error == 0 && length > m_synced)
            m_synced = length;
        if (gone)
            m_gone = true;
        // After a failure the writer stops; another try says nothing new.
        if (m_error != 0)
            break;
    }
}

} // namespace platform

#ifndef MALVORANT_PERIODICSYNC_H
#define MALVORANT_PERIODICSYNC_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Puts a file that is being written onto the disk at a steady interval, from
// a thread of its own: a disk that fails, turns read-only or loses power then
// costs at most that interval of what was handed to the system, and the
// writer never waits for the disk. Each round it also looks whether the file
// is still reachable under its name; a folder unmounted or removed under the
// writer is otherwise never noticed, as writes into an open file still go.
class PeriodicSync
{
public:
    explicit PeriodicSync(std::chrono::milliseconds interval);
    ~PeriodicSync();

    PeriodicSync(const PeriodicSync&) = delete;
    PeriodicSync& operator=(const PeriodicSync&) = delete;

    // Starts on a descriptor of its own for the stream's file (the stream may
    // close first); path: the name the file is reachable under. False when
    // it could not start (the file is then only synced when it is closed).
    bool start(std::FILE* f, const std::string& path);
    // Ends the thread and its descriptor; the writer syncs at its close.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // The errno value of the first sync that failed; 0 while all went.
    int error() const;
    // The file is no longer found under its name (its folder or disk went).
    bool fileGone() const;
    // The bytes of the file the last sync that went put onto the disk (its
    // length when that sync began); 0 before the first.
    std::int64_t syncedBytes() const;

    struct Stats
    {
        int syncs = 0;
        double totalMs = 0;
        double maxMs = 0;
    };
    Stats stats() const;

private:
    void run();

    const std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_stopping = false;
    int m_fd = -1;
    std::string m_path;
    int m_error = 0;
    bool m_gone = false;
    std::int64_t m_synced = 0;
    Stats m_stats;
};

} // namespace platform

#endif

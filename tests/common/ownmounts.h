#ifndef MALVORANT_TESTS_OWNMOUNTS_H
#define MALVORANT_TESTS_OWNMOUNTS_H

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace ownmounts {

namespace detail {

inline bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    return ::close(fd) == 0 && written;
}

} // namespace detail

// Why a test that needs a small disk of its own skips where
// ownMountNamespace() fails.
inline const char* const kNoMountNamespace =
    "a small disk of the test's own needs a mount namespace: this system allows one neither to this user nor in "
    "an unprivileged user namespace";

// A mount namespace of this process's own, so the small disk is seen by
// nobody else and goes with the process. Root makes one; an ordinary user
// makes it inside a user namespace of its own, staying the same user (the
// program sees no root), where the system allows one. Must run before any
// thread starts.
inline bool ownMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray gid = QByteArray::number(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !detail::writeProcFile("/proc/self/setgroups", "deny")
            || !detail::writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1\n")
            || !detail::writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1\n"))
            return false;
    }
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the disk of folder to its last byte through a file "filler" there;
// false when it did not fill.
inline bool fillDiskOf(const QString& folder)
{
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(4096, 'x');
    while (filler.write(chunk) == chunk.size() && filler.flush()) {
    }
    filler.close();
    QFile probe(folder + QStringLiteral("/probe"));
    const bool full = !probe.open(QIODevice::WriteOnly) || probe.write(chunk) != chunk.size() || !probe.flush();
    probe.close();
    probe.remove();
    return full;
}

} // namespace ownmounts

#endif

// A small ext4 disk of a test's own: an image file in the test's temporary
// folder, formatted and mounted through a loop device. Mounts made inside a
// mount namespace of the test process (unshare at the start of main) are
// seen by nobody else and go with the process. Needs root, mkfs.ext4 and
// loop devices; made() says why not.
#ifndef MALVORANT_TESTS_LOOPDISK_H
#define MALVORANT_TESTS_LOOPDISK_H

#include "toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class LoopDisk
{
public:
    // Formats image (sizeKb, ext4 with blockSize-byte blocks, nothing kept
    // back for root) and mounts it on mountPoint with ext4's emergency
    // read-only on errors. Empty when it went, else why not.
    QString make(const QString& image, const QString& mountPoint, int sizeKb, int blockSize)
    {
        m_image = image;
        m_mountPoint = QDir::cleanPath(mountPoint);
        const QString mkfs = QStandardPaths::findExecutable("mkfs.ext4", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (mkfs.isEmpty())
            return QStringLiteral("mkfs.ext4 is not installed");
        if (::geteuid() != 0)
            return QStringLiteral("mounting a disk needs root");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(sizeKb) * 1024))
            return QStringLiteral("no image file %1").arg(image);
        file.close();
        const toolrun::ToolResult made = toolrun::runTool(
            mkfs, {"-q", "-F", "-b", QString::number(blockSize), "-m", "0", "-E", "nodiscard", image});
        if (made.exitCode != 0)
            return QStringLiteral("mkfs.ext4 failed: %1").arg(QString::fromLocal8Bit(made.err));
        if (!QDir().mkpath(m_mountPoint))
            return QStringLiteral("no mount point %1").arg(m_mountPoint);
        return mount();
    }

    // Mounts the image again (after unmount()).
    QString mount()
    {
        const toolrun::ToolResult mounted = toolrun::runTool(
            "mount", {"-o", "loop,errors=remount-ro", m_image, m_mountPoint});
        if (mounted.exitCode != 0)
            return QStringLiteral("the loop mount failed: %1").arg(QString::fromLocal8Bit(mounted.err));
        const toolrun::ToolResult source = toolrun::runTool("findmnt", {"-n", "-o", "SOURCE", "-M", m_mountPoint});
        m_device = QFileInfo(QString::fromLocal8Bit(source.out).trimmed()).fileName();
        if (m_device.isEmpty())
            return QStringLiteral("no device found for %1").arg(m_mountPoint);
        m_mounted = true;
        return QString();
    }

    bool unmount(bool lazy = false)
    {
        if (!m_mounted)
            return true;
        m_mounted = ::umount2(QFile::encodeName(m_mountPoint).constData(), lazy ? MNT_DETACH : 0) != 0;
        return !m_mounted;
    }

    ~LoopDisk() { unmount(true); }

    const QString& device() const { return m_device; }
    const QString& mountPoint() const { return m_mountPoint; }

    // ext4 turns itself read-only as after a disk error (errors=remount-ro).
    bool triggerError() const
    {
        QFile trigger(QStringLiteral("/sys/fs/ext4/%1/trigger_fs_error").arg(m_device));
        return trigger.open(QIODevice::WriteOnly) && trigger.write("1") == 1;
    }
    static bool canTriggerErrors() { return QFileInfo(QStringLiteral("/sys/fs/ext4")).isDir(); }

    // Fills the disk with a file until leaveBytes or less are left; the
    // last block to the byte when leaveBytes is 0. False when it did not fill.
    bool fill(qint64 leaveBytes = 0)
    {
        const QString path = m_mountPoint + QStringLiteral("/filler");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char chunk[65536] = {};
        qint64 written = 0;
        for (std::size_t size : {sizeof chunk, std::size_t(1024), std::size_t(1)}) {
            for (;;) {
                const ssize_t n = ::write(fd, chunk, size);
                if (n <= 0)
                    break;
                written += n;
            }
        }
        const bool full = errno == ENOSPC;
        bool ok = full && ::fsync(fd) == 0;
        if (ok && leaveBytes > 0)
            ok = ::ftruncate(fd, written > leaveBytes ? written - leaveBytes : 0) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }
    bool removeFiller() const { return QFile::remove(m_mountPoint + QStringLiteral("/filler")); }

private:
    QString m_image;
    QString m_mountPoint;
    QString m_device;
    bool m_mounted = false;
};

#endif

#ifndef MALVORANT_TESTS_UMASKSCOPE_H
#define MALVORANT_TESTS_UMASKSCOPE_H

// The process's file-creation mask for the length of a scope, and the mode
// bits of a path, for tests of the modes files get.

#include <QFile>
#include <QString>

#include <sys/stat.h>

class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }

    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_previous;
};

// The permission bits (set-id and sticky included) of path itself, a link
// not followed; -1 when nothing is there.
inline int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

#endif

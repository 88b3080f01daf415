// Another program holding the database's write lock: the sqlite3 shell
// inside BEGIN IMMEDIATE until release() (or the end of the object).
#ifndef MALVORANT_TESTS_DBLOCKHOLDER_H
#define MALVORANT_TESTS_DBLOCKHOLDER_H

#include "sqliteshell.h"

class DbLockHolder
{
public:
    DbLockHolder() = default;
    DbLockHolder(const DbLockHolder&) = delete;
    DbLockHolder& operator=(const DbLockHolder&) = delete;
    ~DbLockHolder() { release(); }

    // True once the lock is held.
    bool hold(const QString& dbPath) { return m_shell.start(dbPath) && m_shell.run("begin immediate;"); }

    void release()
    {
        if (!m_shell.isRunning())
            return;
        m_shell.run("rollback;");
        m_shell.quit();
    }

private:
    SqliteShell m_shell;
};

#endif

// Another program holding the database's write lock: the sqlite3 shell
// inside BEGIN IMMEDIATE until release() (or the end of the object).
#ifndef MALVORANT_TESTS_DBLOCKHOLDER_H
#define MALVORANT_TESTS_DBLOCKHOLDER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

class DbLockHolder
{
public:
    DbLockHolder() = default;
    DbLockHolder(const DbLockHolder&) = delete;
    DbLockHolder& operator=(const DbLockHolder&) = delete;
    ~DbLockHolder() { release(); }

    // True once the lock is held.
    bool hold(const QString& dbPath)
    {
        release();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("sqlite3"), {dbPath});
        if (!m_process.waitForStarted(10000))
            return false;
        m_process.write("begin immediate;\nselect 'held';\n");
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("held") && clock.elapsed() < 10000
               && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
            out += m_process.readAll();
        }
        return out.contains("held") && !out.contains("Error");
    }

    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("rollback;\n.quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

#endif

// The sqlite3 shell as another program using the database: it stays open
// between the statements a test gives it, and can end as a kill ends it.
#ifndef MALVORANT_TESTS_SQLITESHELL_H
#define MALVORANT_TESTS_SQLITESHELL_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>

class SqliteShell
{
public:
    SqliteShell() = default;
    SqliteShell(const SqliteShell&) = delete;
    SqliteShell& operator=(const SqliteShell&) = delete;
    ~SqliteShell() { quit(); }

    bool start(const QString& dbPath)
    {
        quit();
        m_output.clear();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("sqlite3"), {dbPath});
        return m_process.waitForStarted(10000);
    }

    // Runs the statements (each ended by ';') and waits for their end: true
    // when the shell ran them all without an error. output() has what it said.
    bool run(const QByteArray& statements, int timeoutMs = 10000)
    {
        const QByteArray marker = "done-" + QByteArray::number(++m_runs);
        m_output.clear();
        m_process.write(statements + "\nselect '" + marker + "';\n");
        QElapsedTimer clock;
        clock.start();
        while (!m_output.contains(marker) && clock.elapsed() < timeoutMs && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
            m_output += m_process.readAll();
        }
        // The shell's words for a failed statement: "Error: ..." or "Parse error near line ...".
        return m_output.contains(marker) && !m_output.contains("Error") && !m_output.contains("error near line");
    }

    const QByteArray& output() const { return m_output; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // Ends it at once, as a kill does: its log and the log's index stay.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Ends it as a user does; what it left open rolls back.
    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write(".quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
    int m_runs = 0;
};

#endif

// Running an independent tool (pydicom, dcmdump, dciodvfy...) to its end and
// keeping what it printed, and ending a process a test started.
#ifndef MALVORANT_TESTS_TOOLRUN_H
#define MALVORANT_TESTS_TOOLRUN_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace toolrun {

// The Debian interpreter carries python3-pydicom; a python3 earlier on PATH
// (a virtual environment) may not.
inline QString python()
{
    if (QFile::exists("/usr/bin/python3"))
        return "/usr/bin/python3";
    return QStandardPaths::findExecutable("python3");
}

struct ToolResult
{
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 60000)
{
    ToolResult r;
    if (program.isEmpty())
        return r;
    QProcess p;
    p.start(program, args);
    r.started = p.waitForStarted(10000);
    if (!r.started)
        return r;
    p.waitForFinished(timeoutMs);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Asks the process to end (SIGTERM) and kills it when it has not ended
// within graceMs.
inline void endProcess(QProcess& p, int graceMs, int killWaitMs = 30000)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(graceMs)) {
        p.kill();
        p.waitForFinished(killWaitMs);
    }
}

// A tool kept running for a test's many requests: one line of tab-separated
// fields in, one line back. Starting Python with pydicom and numpy takes most
// of a second, several on a loaded machine, so a script that serves every
// request of a test (its --serve mode) starts once.
class ToolServer
{
public:
    ToolServer(const QString& program, const QStringList& args) : m_program(program), m_args(args) {}
    ~ToolServer() { stop(); }
    ToolServer(const ToolServer&) = delete;
    ToolServer& operator=(const ToolServer&) = delete;

    // The answer line without its end; empty when the tool did not start, ended,
    // or did not answer within timeoutMs (a hung tool). errors() then says why.
    QByteArray ask(const QStringList& fields, int timeoutMs = 60000)
    {
        m_errors.clear();
        if (m_process.state() == QProcess::NotRunning) {
            if (m_program.isEmpty()) {
                m_errors = "the tool was not found";
                return QByteArray();
            }
            m_process.start(m_program, m_args);
            if (!m_process.waitForStarted(10000)) {
                m_errors = "the tool did not start: " + m_process.errorString().toUtf8();
                return QByteArray();
            }
        }
        m_process.write(fields.join('\t').toUtf8() + '\n');
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(int(deadline.remainingTime()))
                || deadline.hasExpired())
                break;
        }
        m_errors += m_process.readAllStandardError();
        if (!m_process.canReadLine()) {
            m_errors += m_process.state() == QProcess::NotRunning ? QByteArray("\nthe tool ended")
                                                                  : QByteArray("\nthe tool did not answer in time");
            stop();
            return QByteArray();
        }
        return m_process.readLine().trimmed();
    }

    QByteArray errors() const { return m_errors; }

private:
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString m_program;
    QStringList m_args;
    QProcess m_process;
    QByteArray m_errors;
};

} // namespace toolrun

#endif

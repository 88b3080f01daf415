// The accessibility tree of this test process read from outside it, as a
// screen reader reads it: over AT-SPI, by tests/app/atspi_walk.py (libatspi
// through the system Python's pyatspi), on a D-Bus session of the test's own.
//
// The process answers the walker's calls on its own event loop, so every
// wait here turns it. AT-SPI needs a session bus, the accessibility bus of
// at-spi2-core and Qt on X: enterSession() starts a session bus and an
// Xvfb display of the test's own before the application object exists.
#ifndef MALVORANT_TESTS_ATSPIWALKER_H
#define MALVORANT_TESTS_ATSPIWALKER_H

#include "appharness.h"
#include "toolrun.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace atspi {

// Starts the program (args[0], on PATH) as a child that ends with this
// process, "{fd}" in its arguments standing for a pipe it writes a line to; that line, or empty when none comes within 15 s. Plain
// POSIX: no Qt object may exist before the application's.
inline std::string startForLine(std::vector<std::string> args)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        // Ended by the kernel however this process ends, even when killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(out[0]);
        std::vector<char*> argv;
        for (std::string& a : args) {
            if (const std::size_t at = a.find("{fd}"); at != std::string::npos)
                a.replace(at, 4, std::to_string(out[1]));
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 15000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    return c == '\n' ? line : std::string();
}

// Why the tests can't run here; empty when they can.
inline std::string& missing()
{
    static std::string why;
    return why;
}

// Called first in main: gives this process what Qt's AT-SPI bridge and a
// screen reader need, all of the test's own and ending with it: a D-Bus
// session bus (on which at-spi2-core's accessibility bus starts when first
// asked for), an Xvfb display, the bridge on from the start, Qt Quick drawing
// without OpenGL. When something is missing, missing() says what and the
// tests skip.
inline void enterSession()
{
    const std::string bus = startForLine({"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
    const std::string display = bus.empty() ? std::string()
                                            : startForLine({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24",
                                                            "-nolisten", "tcp", "-ac"});
    if (bus.empty() || display.empty()) {
        missing() = bus.empty() ? "no D-Bus session bus of the test's own: dbus-daemon can't be started "
                                  "(tools/install-deps installs it)"
                                : "no X display: Xvfb can't be started (tools/install-deps installs it)";
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_ACCESSIBILITY", "1", 1);
}

// One node as the screen reader reads it.
struct Node
{
    QString path;
    int depth = 0;
    QString role;
    QString name;
    QStringList states;
    QStringList actions;

    bool has(const QString& state) const { return states.contains(state); }
    // Qt's bridge names each node by the id QAccessible::uniqueId gives it.
    quint32 id() const { return path.section('/', -1).toUInt(); }
    QString text() const
    {
        return QStringLiteral("%1 \"%2\" [%3] actions %4").arg(role, name, states.join(','), actions.join(','));
    }
};

class Walker
{
public:
    ~Walker() { toolrun::endProcess(m_process, 5000); }

    // Starts the walker for this process; false with why() when AT-SPI can't
    // be read here.
    bool start()
    {
        m_process.setProgram(toolrun::python());
        m_process.setArguments({QStringLiteral(MALVORANT_SOURCE_DIR "/tests/app/atspi_walk.py"),
                                QString::number(QCoreApplication::applicationPid())});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        const QJsonObject hello = read(30000);
        if (!hello.value(QStringLiteral("ready")).toBool()) {
            m_why = hello.value(QStringLiteral("why")).toString();
            if (m_why.isEmpty())
                m_why = QStringLiteral("the AT-SPI walker did not start: ") + m_error;
            return false;
        }
        return true;
    }

    QString why() const { return m_why; }
    QString error() const { return m_error; }

    // Every showing node of this process's application, depth first; empty
    // with error() when the tree can't be read.
    QList<Node> tree()
    {
        QList<Node> nodes;
        for (const QJsonValue& v : ask("tree").value(QStringLiteral("nodes")).toArray())
            nodes << node(v.toObject());
        return nodes;
    }

    // The node at path, read again; an empty path when it can't be read.
    Node reread(const QString& path) { return node(ask("node " + path.toUtf8()).value(QStringLiteral("node")).toObject()); }

    // The node's text as its Text interface gives it.
    QString text(const QString& path) { return ask("text " + path.toUtf8()).value(QStringLiteral("text")).toString(); }

    // Performs the node's action named `action` (of the last tree).
    bool act(const QString& path, const QString& action)
    {
        return ask("do " + path.toUtf8() + ' ' + action.toUtf8()).value(QStringLiteral("done")).toBool();
    }

    // Performs the node's action at `index`, whatever actions it lists now.
    bool actAt(const QString& path, int index)
    {
        return ask("doat " + path.toUtf8() + ' ' + QByteArray::number(index)).value(QStringLiteral("done")).toBool();
    }

private:
    static Node node(const QJsonObject& o)
    {
        Node n;
        n.path = o.value(QStringLiteral("path")).toString();
        n.depth = o.value(QStringLiteral("depth")).toInt();
        n.role = o.value(QStringLiteral("role")).toString();
        n.name = o.value(QStringLiteral("name")).toString();
        for (const QJsonValue& s : o.value(QStringLiteral("states")).toArray())
            n.states << s.toString();
        for (const QJsonValue& a : o.value(QStringLiteral("actions")).toArray())
            n.actions << a.toString();
        return n;
    }

    QJsonObject ask(const QByteArray& command)
    {
        m_error.clear();
        m_process.write(command + '\n');
        const QJsonObject reply = read(60000);
        if (reply.contains(QStringLiteral("error")))
            m_error = reply.value(QStringLiteral("error")).toString();
        return reply;
    }

    // One line of the walker's, while this process answers its calls.
    QJsonObject read(int ms)
    {
        if (!AppHarness::waitFor([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                                 ms)
            || !m_process.canReadLine()) {
            m_error = m_process.state() == QProcess::NotRunning
                          ? QStringLiteral("the walker ended (exit status %1)").arg(m_process.exitCode())
                          : QStringLiteral("no answer from the walker within %1 s").arg(ms / 1000);
            m_process.waitForReadyRead(100);
            m_error += ": " + QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
            return {};
        }
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(m_process.readLine(), &parse);
        if (!doc.isObject())
            m_error = QStringLiteral("the walker's answer is no JSON object: ") + parse.errorString();
        return doc.object();
    }

    QProcess m_process;
    QString m_why;
    QString m_error;
};

} // namespace atspi

#endif

// The accessibility tree of this test process read from outside it, as a
// screen reader reads it: over AT-SPI, by tests/app/atspi_walk.py (libatspi
// through the system Python's pyatspi), on a D-Bus session of the test's own.
//
// The process answers the walker's calls on its own event loop, so every
// wait here turns it. AT-SPI needs a session bus, the accessibility bus of
// at-spi2-core and Qt on X: enterSession() runs the test program again
// inside `dbus-run-session` on an Xvfb display of its own, before the
// application object exists.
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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace atspi {

// Set in the process that runs inside the session: "1", or why there is none.
inline constexpr const char* kSessionMarker = "MALVORANT_ATSPI_SESSION";

// Starts Xvfb on a display it picks itself; ":N", or empty. It ends with this
// process. Plain POSIX: no Qt object may exist before the application's.
inline std::string startDisplay()
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(out[0]);
        const std::string fd = std::to_string(out[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-ac",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string number;
    pollfd wait{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&wait, 1, 15000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(out[0]);
    return number.empty() || c != '\n' ? std::string() : ":" + number;
}

// Whether a program of that name is on PATH.
inline bool onPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t from = 0; from <= folders.size();) {
        const std::size_t to = std::min(folders.find(':', from), folders.size());
        const std::string file = folders.substr(from, to - from) + '/' + name;
        if (to > from && ::access(file.c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

// Called first in main: runs this program again inside a private D-Bus
// session and ends with its exit code (when this process is not yet in one),
// and there sets up what Qt's AT-SPI bridge needs: an X display, the bridge
// on from the start, Qt Quick drawing without OpenGL. When something is
// missing the marker says why and the tests skip. The run in the session
// keeps this process's home folder (isolatedhome.h), removed when it ends.
inline void enterSession(int argc, char** argv)
{
    const char* marker = std::getenv(kSessionMarker);
    if (!marker) {
        if (!onPath("dbus-run-session")) {
            ::setenv(kSessionMarker, "no private D-Bus session: dbus-run-session is not installed (tools/install-deps)", 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            return;
        }
        ::setenv(kSessionMarker, "1", 1);
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
            for (int i = 0; i < argc; ++i)
                args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        std::exit(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (std::strcmp(marker, "1") != 0)
        return;
    // Ends with the session's runner, which ends with the test's first process.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string display = startDisplay();
    if (display.empty()) {
        ::setenv(kSessionMarker, "no X display: Xvfb can't be started (install xvfb, tools/install-deps)", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_ACCESSIBILITY", "1", 1);
}

// Empty inside a session that can carry the test, else why not.
inline QString sessionMissing()
{
    const QByteArray marker = qgetenv(kSessionMarker);
    return marker == "1" ? QString() : QString::fromLocal8Bit(marker);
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

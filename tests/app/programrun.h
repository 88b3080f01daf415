// Starting and ending the real program (MALVORANT_EXECUTABLE) from a test.
//
// The program leaves at once when more than one running process has an
// executable name containing its name. A test never starts the build's
// program by its own name: it runs a copy named otherwise, in a temporary
// folder of its own, so a copy open on the machine (a user's, another
// test's) neither ends the test's copy nor is ended by it.
#ifndef MALVORANT_TESTS_PROGRAMRUN_H
#define MALVORANT_TESTS_PROGRAMRUN_H

#include "processlist.h"
#include "startup.h"
#include "toolrun.h"
#include "virtualdisplay.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <grp.h>
#include <memory>
#include <unistd.h>

// The name the tests' copies run under: not one the single-instance rule counts.
inline const QString kProgramCopyName = QStringLiteral("program-under-test");

// The program's file in a folder copyProgramTo filled.
inline QString programIn(const QString& folder, const QString& name = kProgramCopyName)
{
    return folder + '/' + name;
}

// Copies the program (as name), the window probe and what the program reads
// beside itself (res/, the report's logo) into folder, all readable and the
// program runnable by every user: for a run as another user too, who may not
// reach the build folder (a clone in root's own home). Every library the
// program links is the system's; plugins and QML modules come from Qt's own
// folders, the user interface from the program's resources. False with *why
// when a copy fails.
inline bool copyProgramTo(const QString& folder, const QString& name = kProgramCopyName,
                          QString* why = nullptr)
{
    const auto fail = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions runnable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const QFileInfo program(QStringLiteral(MALVORANT_EXECUTABLE));
    if (!program.isExecutable())
        return fail(QStringLiteral("the program is not built: %1").arg(program.filePath()));
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, runnable))
        return fail(QStringLiteral("can't make %1").arg(folder));
    QList<QPair<QString, QString>> files{
        {program.filePath(), programIn(folder, name)},
        {QStringLiteral(MALVORANT_WINDOW_PROBE_LIB),
         folder + '/' + QFileInfo(QStringLiteral(MALVORANT_WINDOW_PROBE_LIB)).fileName()}};
    const QString besides = program.path() + QStringLiteral("/res");
    QDirIterator it(besides, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        files.append({from, folder + QStringLiteral("/res/") + QDir(besides).relativeFilePath(from)});
    }
    for (const auto& [from, to] : files) {
        const QString toFolder = QFileInfo(to).path();
        if (!QDir().mkpath(toFolder) || !QFile::setPermissions(toFolder, runnable))
            return fail(QStringLiteral("can't make %1").arg(toFolder));
        QFile::remove(to);
        QFile source(from);
        if (!source.copy(to))
            return fail(QStringLiteral("can't copy %1 to %2: %3").arg(from, to, source.errorString()));
        if (!QFile::setPermissions(to, QFileInfo(from).isExecutable() ? runnable : readable))
            return fail(QStringLiteral("can't set the mode of %1").arg(to));
    }
    return true;
}

// The running processes the single-instance rule counts, as "name (pid)".
inline QStringList processesNamedLikeProgram()
{
    std::vector<platform::ProcessEntry> processes;
    QStringList named;
    if (!platform::listProcesses(processes))
        return named;
    for (const platform::ProcessEntry& p : processes) {
        if (isInstanceName(p.name))
            named << QStringLiteral("%1 (%2)").arg(p.name).arg(p.pid);
    }
    return named;
}

// The folder of this test process's own copy of the program, made on first
// use and removed when the process ends; empty with *why when it can't be made.
inline QString programCopyFolder(QString* why = nullptr)
{
    static QTemporaryDir dir;
    static QString failure;
    static bool made = false;
    if (!made && failure.isEmpty()) {
        if (!dir.isValid())
            failure = QStringLiteral("no temporary folder for the program's copy: %1").arg(dir.errorString());
        else if (isInstanceName(kProgramCopyName))
            failure = QStringLiteral("the copy's name %1 is one the single-instance rule counts").arg(kProgramCopyName);
        else
            made = copyProgramTo(dir.filePath(QStringLiteral("program")), kProgramCopyName, &failure);
    }
    if (!made) {
        if (why)
            *why = failure;
        return QString();
    }
    return dir.filePath(QStringLiteral("program"));
}

// Whether this test can start its copy of the program now; *why says what
// stands in the way. The copy counts the others named like the program: with
// two of them running it leaves at once too.
inline bool programCopyCanStart(QString* why)
{
    if (programCopyFolder(why).isEmpty())
        return false;
    const QStringList named = processesNamedLikeProgram();
    if (named.size() > 1) {
        if (why)
            *why = QStringLiteral("%1 processes named like the program run on this machine (%2): even a copy "
                                  "under another name leaves at once; end them to run this test")
                       .arg(named.size())
                       .arg(named.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// Starts the program with its public documents and its profile folder there,
// offscreen; its output goes as `channels` says. The window probe is loaded
// into it: every message box it shows is written to windowsSeen (or its
// error output) and answered with OK. A test that names windowsSeen wants to
// see windows: the program then runs on a display of the test's own (see
// virtualdisplay.h), for offscreen it shows none. asUser, when not -1, is the
// user id the program runs as (the test runs as root). The program run is the
// copy in programFolder named programName (made by copyProgramTo), or when no
// folder is given this test's own copy (programCopyFolder).
inline std::unique_ptr<QProcess> startProgram(const QString& documents, const QString& profile,
                                              QProcess::ProcessChannelMode channels,
                                              bool endsFromStartUp,
                                              const QString& windowsSeen = QString(), int asUser = -1,
                                              const QString& programFolder = QString(),
                                              const QString& programName = kProgramCopyName)
{
    QString why;
    const QString folder = programFolder.isEmpty() ? programCopyFolder(&why) : programFolder;
    if (folder.isEmpty())
        qWarning("no copy of the program to start: %s", qPrintable(why));
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString asan = env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0";
    // A start that ends from inside start-up leaves what it built to the
    // system; a leak check of a sanitizer build would overwrite its exit code.
    if (endsFromStartUp)
        asan += ":detect_leaks=0";
    env.insert("ASAN_OPTIONS", asan);
    env.insert("LD_PRELOAD", folder + '/' + QFileInfo(QStringLiteral(MALVORANT_WINDOW_PROBE_LIB)).fileName());
    if (!windowsSeen.isEmpty())
        env.insert("MALVORANT_WINDOW_PROBE", windowsSeen);
    env.insert("MALVORANT_PUBLIC_DOCUMENTS", documents);
    env.insert("ALLUSERSPROFILE", profile);
    const QString display = windowsSeen.isEmpty() ? QString() : virtualdisplay::name();
    if (display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
    }
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(channels);
    if (asUser != -1) {
        p->setChildProcessModifier([asUser] {
            const gid_t group = gid_t(asUser);
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(uid_t(asUser)) != 0)
                ::_exit(126);
        });
    }
    p->start(programIn(folder, programName), QStringList());
    return p;
}

// Asks the program to end, and ends it when it does not within 30 s.
inline void stopProgram(QProcess& p)
{
    toolrun::endProcess(p, 30000);
}

#endif

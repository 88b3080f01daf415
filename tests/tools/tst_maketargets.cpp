// What `make run` and `make test` build. The Makefile's own commands are read
// from a dry run (make -n) on a build folder of the test's own; that folder is
// configured with the Makefile's configure command and CMake's file API tells
// what each target depends on. Nothing of the program is compiled: what the
// targets print is seen on a stand-in project of a few lines of C.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Command
{
    int exitCode = -1;
    QByteArray out;
};

QProcessEnvironment cleanEnvironment()
{
    // Run from `make test`, ctest inherits the outer make's job server, which
    // a make of its own must not try to join.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"})
        env.remove(name);
    return env;
}

Command runIn(const QString& folder, const QString& program, const QStringList& args,
              const QProcessEnvironment& env = cleanEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Command c;
    if (!p.waitForFinished(150000)) {
        p.kill();
        p.waitForFinished();
        c.out = "did not end: " + p.readAll();
        return c;
    }
    c.out = p.readAll();
    c.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return c;
}

QJsonObject readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The configured targets of a build folder, by id: name, artifacts and the
// ids of the targets each needs built first.
struct Target
{
    QString name;
    QStringList artifacts; // relative to the build folder
    QStringList needs;
};

QHash<QString, Target> readTargets(const QString& build, QString* why)
{
    const QDir reply(build + "/.cmake/api/v1/reply");
    const QStringList indexes = reply.entryList({"index-*.json"}, QDir::Files, QDir::Name);
    if (indexes.isEmpty()) {
        *why = "CMake wrote no file API reply in " + reply.path();
        return {};
    }
    const QJsonObject index = readJson(reply.filePath(indexes.last()));
    const QString modelFile = index["reply"]["codemodel-v2"]["jsonFile"].toString();
    const QJsonArray configurations = readJson(reply.filePath(modelFile))["configurations"].toArray();
    if (configurations.isEmpty()) {
        *why = "no configuration in the code model";
        return {};
    }
    QHash<QString, Target> targets;
    for (const QJsonValue& t : configurations.first()["targets"].toArray()) {
        const QJsonObject detail = readJson(reply.filePath(t["jsonFile"].toString()));
        Target target;
        target.name = t["name"].toString();
        for (const QJsonValue& a : detail["artifacts"].toArray())
            target.artifacts << a["path"].toString();
        for (const QJsonValue& d : detail["dependencies"].toArray())
            target.needs << d["id"].toString();
        targets.insert(t["id"].toString(), target);
    }
    return targets;
}

// The targets a build of `name` builds: itself and all it needs, by name.
QSet<QString> buildClosure(const QHash<QString, Target>& targets, const QString& name)
{
    QStringList todo;
    for (auto it = targets.begin(); it != targets.end(); ++it)
        if (it->name == name)
            todo << it.key();
    QSet<QString> seen;
    QSet<QString> names;
    while (!todo.isEmpty()) {
        const QString id = todo.takeLast();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const Target t = targets.value(id);
        names.insert(t.name);
        todo << t.needs;
    }
    return names;
}

// The words from `cmake --build` on of each line of `make -n <goal>` that
// runs it (after what sets its environment).
QList<QStringList> buildCommands(const QByteArray& dryRun)
{
    QList<QStringList> commands;
    for (const QByteArray& line : dryRun.split('\n')) {
        const QStringList words = QString::fromLocal8Bit(line).split(' ', Qt::SkipEmptyParts);
        for (int i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "cmake" && words[i + 1] == "--build") {
                commands << words.mid(i);
                break;
            }
        }
    }
    return commands;
}

// The targets a `cmake --build` command names; none means every target.
QStringList namedTargets(const QStringList& command)
{
    QStringList names;
    bool inTargets = false;
    for (const QString& w : command) {
        if (w == "--target" || w == "-t") {
            inTargets = true;
            continue;
        }
        if (w.startsWith('-') || w == "--")
            inTargets = false;
        else if (inTargets)
            names << w;
    }
    return names;
}

bool writeFile(const QString& path, const QByteArray& text, bool executable = false)
{
    QFile f(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

} // namespace

class TstMakeTargets : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString build() const { return m_dir.filePath("build"); }

    Command dryRun(const QString& goal)
    {
        return runIn(QStringLiteral(MALVORANT_SOURCE_DIR), "make", {"-n", goal, "BUILD=" + build()});
    }

    // The targets of the build folder configured as `make run` and `make
    // test` configure it (their `configure` goal), with the code model
    // asked for; configured once. Empty, with why, when that failed.
    QHash<QString, Target> m_targets;
    QHash<QString, Target> configuredTargets(QString* why)
    {
        if (!m_targets.isEmpty())
            return m_targets;
        const Command configureGoal = dryRun("configure");
        QString configure;
        for (const QByteArray& line : configureGoal.out.split('\n'))
            if (line.startsWith("cmake -S "))
                configure = QString::fromLocal8Bit(line);
        if (configureGoal.exitCode != 0 || configure.isEmpty()) {
            *why = "no configure command in: " + QString::fromLocal8Bit(configureGoal.out);
            return {};
        }
        QFile query(build() + "/.cmake/api/v1/query/codemodel-v2");
        if (!QDir().mkpath(build() + "/.cmake/api/v1/query") || !query.open(QIODevice::WriteOnly)) {
            *why = "the code model could not be asked for in " + build();
            return {};
        }
        query.close();
        const Command configured = runIn(QStringLiteral(MALVORANT_SOURCE_DIR), "sh", {"-c", configure});
        if (configured.exitCode != 0) {
            *why = configure + " failed: " + QString::fromLocal8Bit(configured.out);
            return {};
        }
        m_targets = readTargets(build(), why);
        return m_targets;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // `make run` builds the program and what it needs, not one test program,
    // on the build folder `make test` uses; `make test` builds everything.
    void runBuildsTheProgramAloneTestBuildsAll()
    {
        const Command test = dryRun("test");
        QVERIFY2(test.exitCode == 0, test.out.constData());
        const QList<QStringList> testBuilds = buildCommands(test.out);
        QVERIFY2(!testBuilds.isEmpty(), test.out.constData());
        for (const QStringList& c : testBuilds)
            QVERIFY2(namedTargets(c).isEmpty(), qPrintable(c.join(' ')));

        const Command run = dryRun("run");
        QVERIFY2(run.exitCode == 0, run.out.constData());
        const QList<QStringList> runBuilds = buildCommands(run.out);
        QVERIFY2(!runBuilds.isEmpty(), run.out.constData());

        QString why;
        const QHash<QString, Target> targets = configuredTargets(&why);
        QVERIFY2(!targets.isEmpty(), qPrintable(why));
        QVERIFY(!buildClosure(targets, "tst_maketargets").isEmpty()); // the tests are configured

        QSet<QString> built;
        for (const QStringList& c : runBuilds) {
            const QStringList names = namedTargets(c);
            QVERIFY2(!names.isEmpty(), qPrintable("builds every target: " + c.join(' ')));
            for (const QString& name : names) {
                const QSet<QString> closure = buildClosure(targets, name);
                QVERIFY2(!closure.isEmpty(), qPrintable("no target " + name));
                built += closure;
            }
        }
        for (const QString& name : built)
            QVERIFY2(!name.startsWith("tst_"), qPrintable("make run builds " + name));

        // What it starts is what it built.
        QStringList artifacts;
        for (const Target& t : targets)
            if (built.contains(t.name))
                for (const QString& a : t.artifacts)
                    artifacts << QDir::cleanPath(build() + '/' + a);
        const QByteArray started = run.out.trimmed().split('\n').last().trimmed();
        QVERIFY2(artifacts.contains(QDir::cleanPath(QString::fromLocal8Bit(started))),
                 qPrintable(QString::fromLocal8Bit(started) + " not in " + artifacts.join(' ')));
    }

    // `make test`'s build (every target of that folder) compiles every
    // benchmark, so a changed interface breaks the build at once; `make
    // bench` builds them in Release in a folder of its own and runs each.
    void testBuildCompilesEveryBenchmark()
    {
        QString why;
        const QHash<QString, Target> targets = configuredTargets(&why);
        QVERIFY2(!targets.isEmpty(), qPrintable(why));
        QSet<QString> names;
        for (const Target& t : targets)
            names.insert(t.name);
        const QStringList benches = QDir(QStringLiteral(MALVORANT_SOURCE_DIR "/bench"))
                                        .entryList({QStringLiteral("bench_*.cpp")}, QDir::Files, QDir::Name);
        QVERIFY(!benches.isEmpty());
        const QSet<QString> benchmarks = buildClosure(targets, "benchmarks");
        for (const QString& source : benches) {
            const QString name = QFileInfo(source).completeBaseName();
            QVERIFY2(names.contains(name), qPrintable("the default build has no target " + name));
            QVERIFY2(benchmarks.contains(name), qPrintable("the benchmarks target leaves out " + name));
        }

        const Command bench = dryRun("bench");
        QVERIFY2(bench.exitCode == 0, bench.out.constData());
        QVERIFY2(bench.out.contains("-DCMAKE_BUILD_TYPE=Release"), bench.out.constData());
        QVERIFY2(bench.out.contains("--target benchmarks"), bench.out.constData());
    }

    // What a goal prints, typed at the shell: the build's progress and the
    // program's or the tests' own lines, not the directories every make
    // under `cmake --build` enters and leaves. The Makefile runs on a
    // stand-in project laid out as ours (a library, the program under app/,
    // a test), with a stand-in for the dependency installer.
    void goalsPrintNoDirectoryLines_data()
    {
        QTest::addColumn<QString>("goal");
        QTest::addColumn<QString>("expected");
        QTest::newRow("run") << "run" << "stand-in program started";
        QTest::newRow("build") << "build" << "Built target Malvorant";
        QTest::newRow("test") << "test" << "100% tests passed";
    }

    void goalsPrintNoDirectoryLines()
    {
        QFETCH(QString, goal);
        QFETCH(QString, expected);
        const QString project = m_dir.filePath("standin");
        if (!QFileInfo::exists(project + "/CMakeLists.txt")) {
            QVERIFY(writeFile(project + "/tools/install-deps", "#!/bin/sh\nexit 0\n", true));
            QVERIFY(writeFile(project + "/CMakeLists.txt",
                              "cmake_minimum_required(VERSION 3.16)\nproject(standin C)\nenable_testing()\n"
                              "add_subdirectory(app)\nadd_test(NAME starts COMMAND Malvorant)\n"));
            QVERIFY(writeFile(project + "/app/CMakeLists.txt",
                              "add_library(parts STATIC parts.c)\nadd_executable(Malvorant main.c)\n"
                              "target_link_libraries(Malvorant parts)\n"));
            QVERIFY(writeFile(project + "/app/parts.c", "const char* greeting(void) { return \"started\"; }\n"));
            QVERIFY(writeFile(project + "/app/main.c",
                              "#include <stdio.h>\nconst char* greeting(void);\n"
                              "int main(void) { printf(\"stand-in program %s\\n\", greeting()); return 0; }\n"));
        }
        // Make's own words in English, whatever the user's language is.
        QProcessEnvironment env = cleanEnvironment();
        env.insert("LC_ALL", "C");
        env.insert("LANGUAGE", "C");
        const Command c = runIn(project, "make",
                                {"-f", QStringLiteral(MALVORANT_SOURCE_DIR "/Makefile"), goal,
                                 "BUILD=" + project + "/build", "JOBS=2"},
                                env);
        QVERIFY2(c.exitCode == 0, c.out.constData());
        QVERIFY2(c.out.contains(expected.toUtf8()), c.out.constData());
        QVERIFY2(c.out.contains("Built target Malvorant") || goal != "run", c.out.constData());
        QVERIFY2(!c.out.contains("Entering directory") && !c.out.contains("Leaving directory"), c.out.constData());
    }

    // `make test` ends with the programs that did not run all they hold: a
    // program skipped whole, and one that passed but skipped a function,
    // each with its reason; one that passed all is not named. The stand-in
    // tests print what a Qt test prints, the passing ones more than CTest
    // keeps of a passed test's output by default.
    void testSummaryNamesSkippedPrograms()
    {
        const QString project = m_dir.filePath("summary");
        const QByteArray padding =
            "i=0; while [ $i -lt 200 ]; do echo 'PASS   : Tst::f(row) with a name long enough'; i=$((i+1)); done; ";
        QVERIFY(writeFile(project + "/tools/install-deps", "#!/bin/sh\nexit 0\n", true));
        // The summary is the project's own.
        QFile::remove(project + "/tools/test-summary");
        QVERIFY(QFile::copy(QStringLiteral(MALVORANT_SOURCE_DIR "/tools/test-summary"), project + "/tools/test-summary"));
        QVERIFY(writeFile(
            project + "/CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.16)\nproject(summary NONE)\nenable_testing()\n"
            "add_test(NAME passing COMMAND sh -c \"" + padding
                + "echo 'Totals: 200 passed, 0 failed, 0 skipped, 0 blacklisted, 5ms'\")\n"
                  "add_test(NAME partly COMMAND sh -c \"echo 'SKIP   : Tst::g() needs a disk of its own'; " + padding
                + "echo 'Totals: 200 passed, 0 failed, 1 skipped, 0 blacklisted, 5ms'\")\n"
                  "add_test(NAME whole COMMAND sh -c \"echo 'SKIP   : Tst::initTestCase() needs root'; "
                  "echo 'Totals: 0 passed, 0 failed, 1 skipped, 0 blacklisted, 5ms'\")\n"
                  "set_tests_properties(whole PROPERTIES SKIP_REGULAR_EXPRESSION "
                  "\"Totals: 0 passed, 0 failed, [1-9][0-9]* skipped\")\n"));
        QProcessEnvironment env = cleanEnvironment();
        env.insert("LC_ALL", "C");
        const Command c = runIn(project, "make",
                                {"-f", QStringLiteral(MALVORANT_SOURCE_DIR "/Makefile"), "test",
                                 "BUILD=" + project + "/build", "JOBS=2"},
                                env);
        QVERIFY2(c.exitCode == 0, c.out.constData());
        const QByteArray box = c.out.mid(c.out.indexOf("NOT RUN:"));
        QVERIFY2(box.startsWith("NOT RUN: 2 test program(s)"), c.out.constData());
        QVERIFY2(box.contains("  partly (1 of 201 skipped): SKIP   : Tst::g() needs a disk of its own\n"),
                 box.constData());
        QVERIFY2(box.contains("  whole: SKIP   : Tst::initTestCase() needs root\n"), box.constData());
        QVERIFY2(!box.contains("passing"), box.constData());
    }
};

QTEST_GUILESS_MAIN(TstMakeTargets)
#include "tst_maketargets.moc"

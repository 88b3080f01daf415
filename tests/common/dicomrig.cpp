/*
 * Helpers for DICOM tests on the loopback interface. ToolPeer runs the DCMTK command-line servers
 * and Orthanc as child processes. For each try it draws a port, writes the tool's configuration
 * for that port through a prepare callback, fills %PORT% into the arguments, and waits until the
 * tool accepts a connection; restart relaunches on the last port. AcceptorPeer opens a DCMTK
 * acceptor network and runs acceptLoop on a thread. StorePeer builds on it and records what it
 * receives under a mutex, which the test thread reads. SilentListener accepts TCP connections and
 * never answers. Free functions write ECG and worklist files, read tag values, and run findscu and
 * dcmdump.
 */
#include "dicomrig.h"
#include "loopback.h"
#include "toolrun.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcpath.h>
#include <dcmtk/dcmnet/diutil.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <vector>

namespace dicomrig {

namespace {
// How long a tool that runs may take to listen (Orthanc under load takes
// seconds), and how many ports a tool that ends at once (its port taken) tries.
const int kStartTimeoutMs = 30000;
// This attempt count is shared by ToolPeer::launch and AcceptorPeer::openAcceptor.
const int kStartAttempts = 5;
}

// Drawn below the range the system hands out to outgoing connections: a
// port from that range can be taken, before the test binds it, by any client
// connection of a test running alongside (or of this one). A random start
// keeps parallel tests apart.
quint16 freePort()
{
    // The generator is static, so later calls continue the same sequence. Mixing in the process id
    // keeps two test processes started at once from drawing the same ports.
    static std::mt19937 pick(std::random_device{}() ^ quint32(::getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // pick() % 12000 is 0 to 11999, so the port is 20000 to 31999. For example, a draw of 5
        // gives port 20005.
        const auto port = quint16(20000 + pick() % 12000);
        QTcpServer server;
        // The port is only known to be free at this moment. It is released at once, and the caller
        // binds it later.
        if (server.listen(QHostAddress::LocalHost, port)) {
            server.close();
            return port;
        }
    }
    // This fallback is used after 200 taken ports. Port 0 lets the system choose, so the result
    // comes from the range the loop avoids. Returns 0 if even that fails, and launch treats 0 as
    // failure.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

bool waitForListening(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Each round allows up to 200 ms to connect and then sleeps 50 ms. With the 200 ms timeout
    // launch passes in, a call makes about one probe.
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            // abort drops the probe connection at once without a graceful close.
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Returns the exit code of a normal exit. Returns -1 when the program does not start within 5 s,
// is killed after timeoutMs, or crashes. Output is read only after a finish, with standard error
// merged into it.
int runTool(const QString& program, const QStringList& args, QString* output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return -1;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Writes a minimal two-channel, 10-sample waveform file with fixed patient and study data. Each
// call generates fresh instance, study and series UIDs, so every file is a new study. Returns the
// SOP Instance UID, or an empty string when building or saving fails.
QString writeEcgFile(const QString& path, const char* sopClassUid, E_TransferSyntax xfer)
{
    char instanceUid[100];
    char studyUid[100];
    char seriesUid[100];
    dcmGenerateUniqueIdentifier(instanceUid, SITE_INSTANCE_UID_ROOT);
    dcmGenerateUniqueIdentifier(studyUid, SITE_STUDY_UID_ROOT);
    dcmGenerateUniqueIdentifier(seriesUid, SITE_SERIES_UID_ROOT);

    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds->putAndInsertString(DCM_SOPClassUID, sopClassUid);
    ds->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
    ds->putAndInsertString(DCM_StudyDate, "20260115");
    ds->putAndInsertString(DCM_StudyTime, "101530");
    ds->putAndInsertString(DCM_AccessionNumber, "ACC0001");
    ds->putAndInsertString(DCM_Modality, "ECG");
    ds->putAndInsertString(DCM_Manufacturer, "Malvorant test");
    ds->putAndInsertString(DCM_PatientName, "Rex^Miller");
    ds->putAndInsertString(DCM_PatientID, "P-0042");
    ds->putAndInsertString(DCM_PatientBirthDate, "20190301");
    ds->putAndInsertString(DCM_PatientSex, "M");
    ds->putAndInsertString(DCM_StudyInstanceUID, studyUid);
    ds->putAndInsertString(DCM_SeriesInstanceUID, seriesUid);
    ds->putAndInsertString(DCM_StudyID, "1");
    ds->putAndInsertString(DCM_SeriesNumber, "1");
    ds->putAndInsertString(DCM_InstanceNumber, "1");
    ds->putAndInsertString(DCM_ContentDate, "20260115");
    ds->putAndInsertString(DCM_ContentTime, "101530");
    ds->putAndInsertString(DCM_AcquisitionDateTime, "20260115101530");

    const Uint16 channels = 2;
    const Uint32 samples = 10;
    DcmItem* group = nullptr;
    // Item position -2 tells DCMTK to append a new item at the end of the sequence, rather than
    // find an existing one.
    if (ds->findOrCreateSequenceItem(DCM_WaveformSequence, group, -2).bad() || !group)
        return {};
    group->putAndInsertString(DCM_MultiplexGroupTimeOffset, "0");
    group->putAndInsertString(DCM_WaveformOriginality, "ORIGINAL");
    group->putAndInsertUint16(DCM_NumberOfWaveformChannels, channels);
    group->putAndInsertUint32(DCM_NumberOfWaveformSamples, samples);
    group->putAndInsertString(DCM_SamplingFrequency, "500");
    group->putAndInsertString(DCM_MultiplexGroupLabel, "RHYTHM");
    static const char* const leads[2] = {"Lead I", "Lead II"};
    for (int c = 0; c < channels; ++c) {
        DcmItem* channel = nullptr;
        if (group->findOrCreateSequenceItem(DCM_ChannelDefinitionSequence, channel, -2).bad() || !channel)
            return {};
        channel->putAndInsertString(DCM_ChannelLabel, leads[c]);
        channel->putAndInsertString(DCM_ChannelSensitivity, "1");
        channel->putAndInsertString(DCM_ChannelSensitivityCorrectionFactor, "1");
        channel->putAndInsertString(DCM_ChannelBaseline, "0");
        channel->putAndInsertString(DCM_ChannelSampleSkew, "0");
        channel->putAndInsertUint16(DCM_WaveformBitsStored, 16);
    }
    group->putAndInsertUint16(DCM_WaveformBitsAllocated, 16);
    group->putAndInsertString(DCM_WaveformSampleInterpretation, "SS");
    // There are 2 × 10 = 20 multiplexed samples. (i % 7) * 40 - 120 gives -120 for i = 0, 0 for i
    // = 3 and 120 for i = 6. The cast through Sint16 keeps the signed bit pattern for the SS
    // interpretation.
    std::vector<Uint16> data(channels * samples);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<Uint16>(static_cast<Sint16>((i % 7) * 40 - 120));
    group->putAndInsertUint16Array(DCM_WaveformData, data.data(), static_cast<unsigned long>(data.size()));

    if (file.saveFile(QFile::encodeName(path).constData(), xfer).bad())
        return {};
    return QString::fromLatin1(instanceUid);
}

QString valueOf(const QString& path, const DcmTagKey& tag)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    // Group 0002 elements, such as the transfer syntax, are stored in the file meta information,
    // not in the dataset.
    DcmItem* item = tag.getGroup() == 0x0002 ? static_cast<DcmItem*>(file.getMetaInfo())
                                             : static_cast<DcmItem*>(file.getDataset());
    OFString value;
    if (!item || item->findAndGetOFString(tag, value).bad())
        return {};
    return QString::fromLatin1(value.c_str());
}

// Counts the files under the folder, searched recursively, whose Study Instance UID equals
// studyUid. Files DCMTK cannot load are skipped.
int objectsOfStudy(const QString& storageFolder, const QString& studyUid)
{
    int n = 0;
    QDirIterator it(storageFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        DcmFileFormat file;
        if (file.loadFile(QFile::encodeName(it.next()).constData()).bad())
            continue;
        OFString study;
        if (file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, study).good()
            && QString::fromLatin1(study.c_str()) == studyUid)
            ++n;
    }
    return n;
}

QStringList instancesOnPacs(quint16 port, const QString& aeTitle, const QString& studyUid, bool* ok)
{
    QString out;
    // Asks at IMAGE level for every instance of the study, with series and instance UIDs returned
    // as keys.
    const int code = runTool("findscu", {"-S", "-aet", "RIGCHECK", "-aec", aeTitle, "-k", "QueryRetrieveLevel=IMAGE",
                                         "-k", "StudyInstanceUID=" + studyUid, "-k", "SeriesInstanceUID", "-k",
                                         "SOPInstanceUID", "127.0.0.1", QString::number(port)},
                             &out);
    // ok reports only whether findscu exited with 0. The UIDs are parsed from its output either
    // way.
    if (ok)
        *ok = code == 0;
    // Peers pad a UID with a space or a zero byte.
    static const QRegularExpression instance(QStringLiteral("\\(0008,0018\\) UI \\[([0-9.]+)[ \\x{0}]*\\]"));
    QStringList uids;
    for (auto it = instance.globalMatch(out); it.hasNext();)
        uids << it.next().captured(1);
    return uids;
}

QString dumpDataset(const QString& path)
{
    QString out;
    // A failing run and output without a dataset header both give an empty string.
    if (runTool("dcmdump", {"+L", "-q", path}, &out) != 0)
        return {};
    // Output starts at the dataset header, so the meta information part is left out of the
    // comparison.
    const int start = out.indexOf("# Dicom-Data-Set");
    if (start < 0)
        return {};
    // Sequences and items may travel with defined or undefined lengths: the
    // same content either way, so lengths and delimiters are left out.
    static const QRegularExpression encoding(R"(\((Sequence|Item) with (explicit|undefined) length )");
    static const QRegularExpression length(R"(#\s*(u/l|\d+), )");
    QStringList lines;
    for (QString line : out.mid(start).split('\n')) {
        // These are the item and sequence delimitation tags, which appear only with undefined
        // lengths.
        if (line.contains("(fffe,e00d)") || line.contains("(fffe,e0dd)"))
            continue;
        // For example, "(Sequence with explicit length #=1)" becomes "(#=1)", and "# 8, 1
        // PatientID" becomes "# 1 PatientID". simplified() then collapses runs of spaces, so the
        // spacing from either encoding compares equal.
        line.replace(encoding, "(").replace(length, "# ");
        lines << line.simplified();
    }
    return lines.join('\n');
}

// ---------------------------------------------------------------- ToolPeer

ToolPeer::~ToolPeer()
{
    stop();
}

bool ToolPeer::launch(const QString& program, const QStringList& args, const QString& workDir,
                      const std::function<bool(quint16)>& prepare)
{
    // Any tool still running is stopped first. The arguments and prepare callback are kept so that
    // restart can launch the same tool again.
    stop();
    m_program = program;
    m_args = args;
    m_workDir = workDir;
    m_prepare = prepare;
    // Every attempt appends to one log file per program name, so output() also shows the earlier
    // attempts.
    m_logPath = QDir(workDir).filePath(QFileInfo(program).fileName() + ".log");
    // Launch fails when loopback::require returns false.
    if (!loopback::require(__FILE__, __LINE__))
        return false;
    const QString name = QFileInfo(program).fileName();
    const auto fail = [&](const QString& why) {
        loopback::failTest(name + ' ' + why, __FILE__, __LINE__);
        return false;
    };
    QStringList tried;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // When restarting on a fixed port, every try after the first waits 500 ms, since a fixed
        // port cannot be swapped for another.
        if (m_fixedPort != 0 && attempt > 0)
            QThread::msleep(500); // the old listener lets go
        const quint16 port = m_fixedPort != 0 ? m_fixedPort : freePort();
        if (port == 0)
            return fail(QStringLiteral("found no free port on 127.0.0.1"));
        // prepare runs once per port tried, so a configuration file always names the port that is
        // about to be used.
        if (prepare && !prepare(port))
            return fail(QStringLiteral("could not be set up in %1").arg(workDir));
        QStringList filled;
        for (const QString& a : args)
            filled << QString(a).replace("%PORT%", QString::number(port));
        m_process.setWorkingDirectory(workDir);
        m_process.setStandardOutputFile(m_logPath, QIODevice::Append);
        m_process.setStandardErrorFile(m_logPath, QIODevice::Append);
        // A test that crashes or is killed takes its peers with it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(program, filled);
        if (!m_process.waitForStarted(5000))
            return fail(QStringLiteral("did not start: %1").arg(m_process.errorString()));
        QElapsedTimer timer;
        timer.start();
        // The loop ends early if the tool exits. With 200 ms probes, it checks about five times a
        // second.
        while (timer.elapsed() < kStartTimeoutMs && m_process.state() == QProcess::Running) {
            if (waitForListening(port, 200)) {
                // Another program may have taken the port between the probe
                // and the tool's bind; then the tool has ended by now.
                if (!m_process.waitForFinished(100)) {
                    m_port = port;
                    m_lastPort = port;
                    return true;
                }
            }
        }
        // A tool that ended may have lost its port to another program: it
        // gets another one. One that runs without listening will not on
        // another port either.
        const bool silent = m_process.state() == QProcess::Running;
        tried << QString::number(port);
        stop();
        if (silent)
            return fail(QStringLiteral("runs but did not listen on 127.0.0.1:%1 within %2 ms; its output: %3")
                            .arg(port)
                            .arg(kStartTimeoutMs)
                            .arg(output().right(2000)));
    }
    // Every attempt ended with the tool exiting. The ports it tried are listed, e.g. "ports 23011,
    // 27504".
    return fail(QStringLiteral("ended without listening on 127.0.0.1 (ports %1); its output: %2")
                    .arg(tried.join(QStringLiteral(", ")), output().right(2000)));
}

// Fails when nothing was launched or no launch ever listened. m_fixedPort is set only for this
// launch, so later launches draw ports again.
bool ToolPeer::restart()
{
    if (m_program.isEmpty() || m_lastPort == 0)
        return false;
    m_fixedPort = m_lastPort;
    const bool ok = launch(m_program, m_args, m_workDir, m_prepare);
    m_fixedPort = 0;
    return ok;
}

void ToolPeer::stop()
{
    toolrun::endProcess(m_process, 5000, 5000);
    // m_lastPort stays as it is, so restart can reuse it after a stop.
    m_port = 0;
}

bool ToolPeer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString ToolPeer::output() const
{
    // Reads the whole log, appended over all attempts and launches in this folder. Returns empty
    // when there is no log yet.
    QFile f(m_logPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll());
}

bool ToolPeer::startStoreScp(const QString& workDir, const QStringList& options, const QString& aeTitle)
{
    m_aeTitle = aeTitle;
    m_incomingFolder = QDir(workDir).filePath("incoming");
    if (!QDir().mkpath(m_incomingFolder))
        return false;
    // %PORT% is left as the last argument and filled in by launch.
    QStringList args{"--single-process", "-dhl", "-aet", aeTitle, "-od", m_incomingFolder};
    args << options << "%PORT%";
    return launch("storescp", args, workDir);
}

// Writes a storescp association profile that accepts only the given contexts. For two contexts,
// each with one syntax, it writes [TS0] and [TS1], and under RIGCONTEXTS the lines
// "PresentationContext1 = <class>\TS0" and "PresentationContext2 = <class>\TS1".
bool ToolPeer::startStoreScpWithProfile(const QString& workDir, const QList<Context>& contexts,
                                        const QStringList& options, const QString& aeTitle)
{
    QString cfg = "[[TransferSyntaxes]]\n";
    for (int i = 0; i < contexts.size(); ++i) {
        cfg += QString("[TS%1]\n").arg(i);
        for (int t = 0; t < contexts[i].transferSyntaxUids.size(); ++t)
            cfg += QString("TransferSyntax%1 = %2\n").arg(t + 1).arg(contexts[i].transferSyntaxUids[t]);
    }
    cfg += "\n[[PresentationContexts]]\n[RIGCONTEXTS]\n";
    for (int i = 0; i < contexts.size(); ++i)
        cfg += QString("PresentationContext%1 = %2\\TS%3\n").arg(i + 1).arg(contexts[i].sopClassUid).arg(i);
    cfg += "\n[[Profiles]]\n[RIGPROFILE]\nPresentationContexts = RIGCONTEXTS\n";

    const QString cfgPath = QDir(workDir).filePath("storescp-profile.cfg");
    QFile f(cfgPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(cfg.toLatin1()) < 0)
        return false;
    f.close();
    // The profile options come before the caller's options, and the port comes after both.
    return startStoreScp(workDir, QStringList{"-xf", cfgPath, "RIGPROFILE"} + options, aeTitle);
}

bool ToolPeer::startQrScp(const QString& workDir, const QString& aeTitle, const QList<QrPeer>& peers,
                          bool anyPeer)
{
    m_aeTitle = aeTitle;
    // Each AE title gets its own storage folder under workDir.
    m_storageFolder = QDir(workDir).filePath("storage/" + aeTitle);
    if (!QDir().mkpath(m_storageFolder))
        return false;
    const QString cfgPath = QDir(workDir).filePath("dcmqrscp.cfg");
    auto writeConfig = [=](quint16 port) {
        QString cfg;
        // The port is written into the configuration file, so the file is rewritten for every port
        // launch tries.
        cfg += QString("NetworkTCPPort  = %1\nMaxPDUSize      = 16384\nMaxAssociations = 16\n\n").arg(port);
        cfg += "HostTable BEGIN\n";
        QStringList names;
        for (int i = 0; i < peers.size(); ++i) {
            const QString name = QString("rigpeer%1").arg(i);
            // Each peer gets a host entry named rigpeerN. The rigpeers line groups all of them.
            cfg += QString("%1 = (%2, 127.0.0.1, %3)\n").arg(name, peers[i].aeTitle).arg(peers[i].port);
            names << name;
        }
        if (!names.isEmpty())
            cfg += "rigpeers = " + names.join(", ") + "\n";
        cfg += "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n";
        // ANY lets any peer reach the archive. It is used when anyPeer is set or no peers are
        // given.
        cfg += QString("%1 %2 RW (200, 1024mb) %3\n")
                   .arg(aeTitle, m_storageFolder, anyPeer || names.isEmpty() ? QString("ANY") : QString("rigpeers"));
        cfg += "AETable END\n";
        QFile f(cfgPath);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(cfg.toLatin1()) >= 0;
    };
    // Its single-process mode ends after one association: let it fork.
    return launch("dcmqrscp", {"-dhl", "-c", cfgPath, "%PORT%"}, workDir, writeConfig);
}

bool ToolPeer::startWorklistScp(const QString& workDir, const QString& aeTitle,
                                const QStringList& options)
{
    m_aeTitle = aeTitle;
    const QString root = QDir(workDir).filePath("worklist");
    // The root is passed to wlmscpfs, which looks up each AE title's folder under it.
    m_worklistFolder = QDir(root).filePath(aeTitle);
    if (!QDir().mkpath(m_worklistFolder))
        return false;
    // wlmscpfs refuses a worklist folder without its lock file.
    QFile lock(QDir(m_worklistFolder).filePath("lockfile"));
    if (!lock.open(QIODevice::WriteOnly))
        return false;
    lock.close();
    // Forks per association like the archive, so each query starts clean.
    return launch("wlmscpfs", QStringList{"-dhl", "-dfp", root} + options + QStringList{"%PORT%"},
                  workDir);
}

// Checks only that the fixed install paths exist, for both the Orthanc server and its worklist
// plugin.
bool ToolPeer::orthancInstalled()
{
    return QFileInfo::exists("/usr/sbin/Orthanc")
        && QFileInfo::exists("/usr/share/orthanc/plugins/libModalityWorklists.so");
}

namespace {
// An Orthanc filter of C-FIND requests: what it does to a request that asks
// for a list of Study Instance UIDs (Orthanc hands the query's keys as texts
// by tag, values of several items joined by backslashes).
QString luaForUidLists(const QString& action)
{
    // string.find with plain set to true searches for a literal backslash. A backslash means the
    // query holds several UIDs, and only such queries run the action. The doubled escapes leave a
    // single backslash in the Lua source.
    return QStringLiteral("function IncomingFindRequestFilter(query, origin)\n"
                          "  local uids = query['0020,000d']\n"
                          "  if uids ~= nil and string.find(uids, '\\\\', 1, true) then\n"
                          "    %1\n"
                          "  end\n"
                          "  return query\n"
                          "end\n")
        .arg(action);
}
} // namespace

QString ToolPeer::luaUidListsMatchNothing()
{
    // Replaces the UID list with the single UID given here, so that the query asks for that study
    // only.
    return luaForUidLists(QStringLiteral("query['0020,000d'] = '1.2.826.0.1.3680043.10.543.0'"));
}

QString ToolPeer::luaUidListsRefused()
{
    // A Lua error in the filter makes Orthanc fail the request.
    return luaForUidLists(QStringLiteral("error('lists of studies are not served')"));
}

bool ToolPeer::startOrthanc(const QString& workDir, const QString& aeTitle,
                            const QList<QrPeer>& modalities, const QString& lua)
{
    m_aeTitle = aeTitle;
    m_storageFolder = QDir(workDir).filePath("orthanc-storage");
    m_worklistFolder = QDir(workDir).filePath("orthanc-worklists");
    if (!QDir().mkpath(m_storageFolder) || !QDir().mkpath(m_worklistFolder))
        return false;
    QString luaScripts;
    if (!lua.isEmpty()) {
        const QString luaPath = QDir(workDir).filePath("orthanc.lua");
        QFile script(luaPath);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(lua.toUtf8()) < 0)
            return false;
        // The LuaScripts entry is included only when a script is given. Otherwise %6 is filled
        // with an empty string.
        luaScripts = QString("  \"LuaScripts\" : [ \"%1\" ],\n").arg(luaPath);
    }
    const QString cfgPath = QDir(workDir).filePath("orthanc.json");
    auto writeConfig = [=](quint16 port) {
        QStringList known;
        for (int i = 0; i < modalities.size(); ++i)
            known << QString("\"rig%1\" : [ \"%2\", \"127.0.0.1\", %3 ]")
                         .arg(i)
                         .arg(modalities[i].aeTitle)
                         .arg(modalities[i].port);
        // QString::arg with several arguments fills the lowest-numbered placeholders in order.
        // Here storage and AE title fill %1 and %2, the port fills %3, and modalities, worklist
        // folder and Lua entry fill %4, %5 and %6. StorageDirectory and IndexDirectory share %1,
        // so both point to one folder.
        const QString cfg = QString("{\n"
                                    "  \"Name\" : \"rig\",\n"
                                    "  \"StorageDirectory\" : \"%1\",\n"
                                    "  \"IndexDirectory\" : \"%1\",\n"
                                    "  \"DicomAet\" : \"%2\",\n"
                                    "  \"DicomPort\" : %3,\n"
                                    "  \"HttpServerEnabled\" : false,\n"
                                    "  \"DicomCheckCalledAet\" : false,\n"
                                    "  \"DicomAlwaysAllowEcho\" : true,\n"
                                    "  \"DicomAlwaysAllowFind\" : true,\n"
                                    "  \"DicomAlwaysAllowMove\" : true,\n"
                                    "  \"DicomAlwaysAllowStore\" : true,\n"
                                    "  \"DicomModalities\" : { %4 },\n"
                                    "  \"Plugins\" : [ \"/usr/share/orthanc/plugins/libModalityWorklists.so\" ],\n"
                                    "%6"
                                    "  \"Worklists\" : { \"Enable\" : true, \"Database\" : \"%5\" }\n"
                                    "}\n")
                                .arg(m_storageFolder, aeTitle)
                                .arg(port)
                                .arg(known.join(", "), m_worklistFolder, luaScripts);
        QFile f(cfgPath);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(cfg.toUtf8()) >= 0;
    };
    return launch("/usr/sbin/Orthanc", {cfgPath}, workDir, writeConfig);
}

// Writes one worklist entry file with the given identifiers. Birth date, schedule and physician
// are fixed. Returns false when the step item cannot be made or the save fails.
bool addWorklistItem(const QString& folder, const QString& fileName, const QString& patientName,
                     const QString& patientId, const QString& accessionNumber,
                     const QString& studyUid, const QString& scheduledAeTitle)
{
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds->putAndInsertString(DCM_AccessionNumber, accessionNumber.toLatin1().constData());
    ds->putAndInsertString(DCM_PatientName, patientName.toLatin1().constData());
    ds->putAndInsertString(DCM_PatientID, patientId.toLatin1().constData());
    ds->putAndInsertString(DCM_PatientBirthDate, "20190301");
    ds->putAndInsertString(DCM_PatientSex, "M");
    ds->putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
    ds->putAndInsertString(DCM_RequestingPhysician, "Vet^Anna");
    ds->putAndInsertString(DCM_RequestedProcedureDescription, "Resting ECG");
    ds->putAndInsertString(DCM_RequestedProcedureID, "RP1");
    ds->putAndInsertString(DCM_RequestedProcedurePriority, "ROUTINE");
    DcmItem* step = nullptr;
    if (ds->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2).bad() || !step)
        return false;
    step->putAndInsertString(DCM_Modality, "ECG");
    step->putAndInsertString(DCM_ScheduledStationAETitle, scheduledAeTitle.toLatin1().constData());
    step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20260115");
    step->putAndInsertString(DCM_ScheduledProcedureStepStartTime, "101500");
    step->putAndInsertString(DCM_ScheduledPerformingPhysicianName, "Vet^Anna");
    step->putAndInsertString(DCM_ScheduledProcedureStepDescription, "Resting ECG");
    step->putAndInsertString(DCM_ScheduledProcedureStepID, "SPS1");
    step->putAndInsertString(DCM_ScheduledStationName, "ECGROOM");
    step->putAndInsertString(DCM_ScheduledProcedureStepLocation, "Room 1");
    const QString path = QDir(folder).filePath(fileName);
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Builds a dataset from keys in DCMTK's path syntax, such as "PatientName=Rex^Miller". The keys
// are encoded as UTF-8 only when a key sets the character set to ISO_IR 192 in exactly one of the
// two spellings checked; otherwise they are Latin-1. Fails on the first key DCMTK cannot apply.
bool writeKeysFile(const QString& path, const QStringList& keys)
{
    const bool utf8 = keys.contains("(0008,0005)=ISO_IR 192") || keys.contains("SpecificCharacterSet=ISO_IR 192");
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    DcmPathProcessor proc;
    proc.setItemWildcardSupport(OFFalse);
    proc.checkPrivateReservations(OFFalse);
    for (const QString& key : keys) {
        const QByteArray bytes = utf8 ? key.toUtf8() : key.toLatin1();
        if (proc.applyPathWithValue(ds, OFString(bytes.constData(), bytes.size())).bad())
            return false;
    }
    // EWM_dataset writes the dataset without file meta information.
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit,
                         EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_dataset)
        .good();
}

// ----------------------------------------------------------- SilentListener

SilentListener::~SilentListener()
{
    stop();
}

// Binding to port 0 lets the system choose the port, and getsockname reads it back. The socket is
// closed on any failure, so m_listenFd is -1 whenever start returns false.
bool SilentListener::start()
{
    stop();
    if (!loopback::require(__FILE__, __LINE__))
        return false;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0) {
        loopback::failTest(QStringLiteral("the silent listener has no socket: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))),
                           __FILE__, __LINE__);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
        || ::listen(m_listenFd, 8) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        loopback::failTest(QStringLiteral("the silent listener could not listen on 127.0.0.1: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))),
                           __FILE__, __LINE__);
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_stop = false;
    m_thread = std::thread(&SilentListener::run, this);
    return true;
}

// Runs on the listener's thread. It accepts every connection, reads and discards all data, and
// never writes. Each connection stays open until its peer closes it or stop is called.
void SilentListener::run()
{
    std::vector<pollfd> fds{{m_listenFd, POLLIN, 0}};
    char buffer[4096];
    while (!m_stop) {
        // The 50 ms timeout bounds how long stop waits for this loop to see m_stop.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Slot 0 is the listening socket. A connection accepted there is added as a new slot
            // and counted in m_connections.
            if (i == 0) {
                const int fd = ::accept(m_listenFd, nullptr, nullptr);
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    ++m_connections;
                }
            } else if (::read(fds[i].fd, buffer, sizeof(buffer)) <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1; // poll ignores it from now on
            }
        }
    }
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].fd >= 0)
            ::close(fds[i].fd);
}

// The thread is joined before the listening socket closes, because run polls that socket.
void SilentListener::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    m_port = 0;
}

// ------------------------------------------------------ peers of our own

bool AcceptorPeer::openAcceptor(const QString& aeTitle, quint16 fixedPort)
{
    // The loop stops at the first network that opens, or after kStartAttempts tries.
    m_aeTitle = aeTitle;
    if (!loopback::require(__FILE__, __LINE__))
        return false;
    // The network binds at once, so the peer listens when start() returns.
    for (int attempt = 0; attempt < kStartAttempts && !m_net; ++attempt) {
        if (fixedPort != 0 && attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const quint16 port = fixedPort != 0 ? fixedPort : freePort();
        // ASC_initializeNetwork binds the port. On failure m_net is reset to null, so the loop
        // condition tries again.
        if (port != 0 && ASC_initializeNetwork(NET_ACCEPTOR, port, 5, &m_net).good())
            m_port = port;
        else
            m_net = nullptr;
    }
    if (!m_net)
        loopback::failTest(QStringLiteral("the DICOM peer %1 could not listen on 127.0.0.1").arg(aeTitle),
                           __FILE__, __LINE__);
    return m_net != nullptr;
}

void AcceptorPeer::startThread(std::function<void()> body)
{
    // m_stop is cleared before the thread starts, so a stop left over from an earlier run does not
    // end the new body at once.
    m_stop = false;
    m_thread = std::thread(std::move(body));
}

void AcceptorPeer::closeAcceptor()
{
    // The thread is joined before the network is dropped, because acceptLoop uses m_net.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_net)
        ASC_dropNetwork(&m_net);
    m_net = nullptr;
    m_port = 0;
}

// Waits for associations in one-second non-blocking slices, so m_stop is checked about once a
// second. accept chooses the presentation contexts, and the responding AE title is set to this
// peer's own. serve runs only when the acknowledgement is sent; every association is then dropped
// and destroyed.
void AcceptorPeer::acceptLoop(const std::function<void(T_ASC_Parameters*)>& accept,
                              const std::function<void(T_ASC_Association*)>& serve)
{
    while (!m_stop) {
        T_ASC_Association* assoc = nullptr;
        OFCondition cond = ASC_receiveAssociation(m_net, &assoc, ASC_DEFAULTMAXPDU, nullptr, nullptr,
                                                  OFFalse, DUL_NOBLOCK, 1);
        if (cond.bad()) {
            if (assoc)
                ASC_destroyAssociation(&assoc);
            continue;
        }
        accept(assoc->params);
        ASC_setAPTitles(assoc->params, nullptr, nullptr, m_aeTitle.toLatin1().constData());
        if (ASC_acknowledgeAssociation(assoc).good())
            serve(assoc);
        ASC_dropSCPAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
}

// ---------------------------------------------------------------- StorePeer

StorePeer::~StorePeer()
{
    stop();
}

bool StorePeer::start(const QString& aeTitle, quint16 fixedPort)
{
    stop();
    if (!openAcceptor(aeTitle, fixedPort))
        return false;
    // The thread captures this, so stop, which the destructor calls, has to join it before the
    // object goes.
    startThread([this] { run(); });
    return true;
}

void StorePeer::stop()
{
    closeAcceptor();
}

// Returns a copy taken under the mutex, because the store callback appends from the peer's thread.
QStringList StorePeer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// A stored object with this patient ID is then answered with refusedStatus instead of the usual
// status. An empty ID refuses nothing.
void StorePeer::refusePatientId(const QString& patientId, unsigned short refusedStatus)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusedPatientId = patientId;
    m_refusedStatus = refusedStatus;
}

QStringList StorePeer::storedPatientIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storedPatientIds;
}

void StorePeer::run()
{
    // Every storage class and verification are accepted, preferring little-endian explicit, then
    // big-endian explicit, then implicit.
    static const char* xfers[] = {UID_LittleEndianExplicitTransferSyntax,
                                  UID_BigEndianExplicitTransferSyntax,
                                  UID_LittleEndianImplicitTransferSyntax};
    static const char* verification[] = {UID_VerificationSOPClass};
    acceptLoop(
        [](T_ASC_Parameters* params) {
            ASC_acceptContextsWithPreferredTransferSyntaxes(params, dcmAllStorageSOPClassUIDs,
                                                            numberOfDcmAllStorageSOPClassUIDs, xfers, 3);
            ASC_acceptContextsWithPreferredTransferSyntaxes(params, verification, 1, xfers, 3);
        },
        [this](T_ASC_Association* assoc) { serve(assoc); });
}

// Serves one association according to m_mode. SilentAfterAssociation answers nothing and aborts at
// stop. IgnoreRelease never acknowledges a release. ReleaseInsteadOfAnswer takes the first dataset
// and releases without a response. In the default handling, echo and store are answered, and any
// other command aborts the association.
void StorePeer::serve(T_ASC_Association* assoc)
{
    if (m_mode == Mode::SilentAfterAssociation) {
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASC_abortAssociation(assoc);
        return;
    }
    while (!m_stop) {
        T_DIMSE_Message msg;
        T_ASC_PresentationContextID presId = 0;
        // A non-blocking receive with a one-second timeout lets the loop check m_stop between
        // commands.
        OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &msg, nullptr);
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            if (m_mode == Mode::IgnoreRelease) {
                // Leave the requestor waiting until it gives up and hangs up.
                while (!m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ASC_abortAssociation(assoc);
            } else {
                ASC_acknowledgeRelease(assoc);
            }
            return;
        }
        if (cond.bad())
            return;
        if (msg.CommandField == DIMSE_C_ECHO_RQ) {
            DIMSE_sendEchoResponse(assoc, presId, &msg.msg.CEchoRQ, STATUS_Success, nullptr);
        } else if (msg.CommandField == DIMSE_C_STORE_RQ) {
            DcmDataset* dataset = nullptr;
            if (m_mode == Mode::ReleaseInsteadOfAnswer) {
                T_ASC_PresentationContextID dataPresId = 0;
                // The dataset is read and dropped, then the association is released, so the
                // requestor gets a release instead of a C-STORE response.
                DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataPresId, &dataset, nullptr, nullptr);
                delete dataset;
                ASC_releaseAssociation(assoc);
                return;
            }
            // The dataset is received into memory. storeCallback sets the response status before
            // DCMTK sends it.
            cond = DIMSE_storeProvider(assoc, presId, &msg.msg.CStoreRQ, nullptr, OFTrue, &dataset,
                                       &StorePeer::storeCallback, this, DIMSE_BLOCKING, 0);
            delete dataset;
            // DCMTK sends the status detail but leaves it to its maker.
            delete m_statusDetail;
            m_statusDetail = nullptr;
            if (cond.bad())
                return;
        } else {
            ASC_abortAssociation(assoc);
            return;
        }
    }
}

// Acts only once the whole dataset has arrived. Every instance UID is recorded, refused or not.
// The status defaults to m_status, and a matching refused patient ID overrides it. Only patient
// IDs that were not refused are listed as stored. A non-empty m_errorComment is attached as the
// status detail, which serve deletes after sending.
void StorePeer::storeCallback(void* data, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* req,
                              char*, DcmDataset** imageDataSet, T_DIMSE_C_StoreRSP* rsp,
                              DcmDataset** statusDetail)
{
    auto* self = static_cast<StorePeer*>(data);
    if (progress->state != DIMSE_StoreEnd)
        return;
    OFString patientId;
    if (imageDataSet && *imageDataSet)
        (*imageDataSet)->findAndGetOFString(DCM_PatientID, patientId);
    rsp->DimseStatus = self->m_status;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_received << QString::fromLatin1(req->AffectedSOPInstanceUID);
        const QString id = QString::fromLatin1(patientId.c_str());
        if (!self->m_refusedPatientId.isEmpty() && id == self->m_refusedPatientId)
            rsp->DimseStatus = self->m_refusedStatus;
        else
            self->m_storedPatientIds << id;
    }
    if (!self->m_errorComment.isEmpty() && statusDetail) {
        // Any detail left from an earlier response is deleted before a new one replaces it.
        delete self->m_statusDetail;
        self->m_statusDetail = new DcmDataset;
        self->m_statusDetail->putAndInsertString(DCM_ErrorComment, self->m_errorComment.toLatin1().constData());
        *statusDetail = self->m_statusDetail;
    }
}

} // namespace dicomrig

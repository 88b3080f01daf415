/*
 * Tracks each DICOM server's connection-test state and keeps retesting the configured servers
 * whose stored status is 0, on a CDcmComm worker of its own whose answers come back to this
 * object. The stored status fields in the settings, the per-server reason, the save-test and
 * retest flags, and a generation counter decide together what testState reports, and publish
 * writes it into the settings view. Saving settings bumps the generation, so a retest answer begun
 * before the save is discarded and the test runs again. Only one retest runs at a time: the
 * worklist goes first, and its answer chains the PACS test.
 */
#include "dicomstatus.h"

#include "dbman.h"
#include "dcmcomm.h"
#include "dcmscheduler.h"
#include "dbfailure.h"
#include "debuglog.h"
#include "qmlitems.h"
#include "settingsman.h"

#include <QTimer>

using namespace qml;
using dicomtexts::TestState;

namespace {
// Maps a server to its slot in m_reason, m_saveTestRunning and m_retesting: worklist 0, PACS 1.
int index(DicomStatus::Server server)
{
    return server == DicomStatus::Server::Worklist ? 0 : 1;
}

const char* nameOf(DicomStatus::Server server)
{
    return server == DicomStatus::Server::Worklist ? "worklist" : "PACS";
}
} // namespace

DicomStatus::DicomStatus(QmlItems& items, const EngineParts& engine, CDcmScheduler* scheduler)
    : m_items(items), m_engine(engine), m_scheduler(scheduler)
{
    const QString version = QStringLiteral("%1 build: %2").arg(kAppVersion, kAppBuild);
    // The worker gets this object as its callback, so its test answers arrive in the
    // dcmRespTest*Credentials methods below.
    m_checker = std::make_unique<CDcmComm>(this, m_engine.db->database(), m_engine.settings, 1, version);
    // At start, and then with the background upload's rhythm.
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(CDcmScheduler::kIntervalMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { retestFailing(); });
    m_timer->start();
    // The zero-delay shot runs the first retest once the event loop turns rather than inside the
    // constructor; with the timer as context, it is dropped if the timer is destroyed first.
    QTimer::singleShot(0, m_timer.get(), [this] { retestFailing(); });
}

DicomStatus::~DicomStatus() = default;

bool DicomStatus::isConfigured(const CSettingsMan& s, Server server)
{
    if (server == Server::Pacs)
        return CDcmScheduler::pacsConfigured(&s);
    // The worklist counts as configured only with a non-blank title and IP and a positive port, so
    // a port of 0 leaves it not configured.
    return !s.dcmMwlTitle.trimmed().isEmpty() && !s.dcmMwlIp.trimmed().isEmpty() && s.dcmMwlPort > 0;
}

// Returns a reference into the settings, so writing through it, as record does, changes the stored
// status field itself.
int& DicomStatus::status(Server server) const
{
    return server == Server::Worklist ? m_engine.settings->dicomMwlConfigStatus
                                      : m_engine.settings->dicomPacsConfigStatus;
}

bool DicomStatus::isRetesting() const
{
    return m_checker->isBusy();
}

TestState DicomStatus::testState(Server server) const
{
    const int i = index(server);
    // The order matters: a running test wins over everything, a stored pass (1) wins over a
    // leftover reason, and a reason wins over the not-configured check.
    if (m_saveTestRunning[i] || status(server) == 2)
        return dicomtexts::TestRunning;
    if (status(server) == 1)
        return dicomtexts::TestPassed;
    if (!m_reason[i].isEmpty())
        return dicomtexts::TestFailed;
    if (!isConfigured(*m_engine.settings, server))
        return dicomtexts::TestNotConfigured;
    // Not tested since start: the retest is on its way.
    return m_retesting[i] ? dicomtexts::TestRunning : dicomtexts::TestFailed;
}

QString DicomStatus::testLine(Server server) const
{
    const TestState state = testState(server);
    const QString& reason = m_reason[index(server)];
    // Only a failure with a reason shows that reason; a configured server at status 0 with no
    // retest under way shows the generic failed line.
    return state == dicomtexts::TestFailed && !reason.isEmpty() ? reason : dicomtexts::testState(state);
}

void DicomStatus::publish()
{
    if (!m_items.isBound(Item::SettingsView))
        return;
    m_items.set<P::SetDcmMwlTestState>(int(testState(Server::Worklist)));
    m_items.set<P::SetDcmMwlTestText>(testLine(Server::Worklist));
    m_items.set<P::SetDcmPacsTestState>(int(testState(Server::Pacs)));
    m_items.set<P::SetDcmPacsTestText>(testLine(Server::Pacs));
}

void DicomStatus::updateConfig()
{
    m_checker->updateConfig();
    // A retest of the old settings says nothing about the new ones.
    ++m_generation;
}

void DicomStatus::testStarted(Server server)
{
    // Bumping the generation makes any retest answer already in flight stale, so retestAnswered
    // does not record it.
    ++m_generation;
    m_saveTestRunning[index(server)] = true;
    m_reason[index(server)].clear();
    publish();
}

void DicomStatus::notConfigured(Server server)
{
    ++m_generation;
    m_saveTestRunning[index(server)] = false;
    m_reason[index(server)].clear();
    publish();
}

void DicomStatus::testAnswered(Server server, bool passed, const DcmFailure& failure,
                               const QString& errorText)
{
    const int i = index(server);
    m_saveTestRunning[i] = false;
    // Fields left empty are shown as such, not as a failure.
    m_reason[i] = passed || !isConfigured(*m_engine.settings, server)
        ? QString()
        : dicomtexts::testFailure(failure, errorText);
    publish();
    // A PACS pass lets the background upload resume at once instead of at its next tick.
    if (passed && server == Server::Pacs && m_scheduler)
        m_scheduler->resume();
}

bool DicomStatus::wantsRetest(Server server) const
{
    // Only status 0 is retested: a stored pass (1) or running test (2) is left alone, and so is a
    // server whose save test the front is running.
    return status(server) == 0 && !m_saveTestRunning[index(server)]
        && isConfigured(*m_engine.settings, server);
}

void DicomStatus::testHandedOver(Server server)
{
    m_saveTestRunning[index(server)] = false;
    m_reason[index(server)].clear();
    // The closing publish covers the case where retestFailing starts nothing, since startRetest
    // publishes only when a test starts.
    retestFailing();
    publish();
}

void DicomStatus::retestFailing()
{
    if (m_checker->isBusy())
        return;
    // The worklist is tried first, and the loop stops at the first server that wants a retest even
    // if the checker refuses it; retestAnswered chains the PACS afterwards.
    for (Server server : {Server::Worklist, Server::Pacs}) {
        if (wantsRetest(server)) {
            startRetest(server);
            return;
        }
    }
}

bool DicomStatus::startRetest(Server server)
{
    // The generation at start is kept so the answer can tell whether the settings changed
    // meanwhile.
    m_retestGeneration = m_generation;
    const bool started = server == Server::Worklist ? m_checker->testMwlCredentials()
                                                    : m_checker->testPacsCredentials();
    // m_retesting is set only when the checker took the test, so testState never shows running for
    // a test that did not start.
    if (started) {
        debugLog(2, std::string("DicomStatus: testing the ") + nameOf(server) + " again");
        m_retesting[index(server)] = true;
        publish();
    }
    return started;
}

void DicomStatus::dcmRespTestMwlCredentials(bool hasNetworkError, bool hasErrorResponse)
{
    retestAnswered(Server::Worklist, hasNetworkError || hasErrorResponse);
}

void DicomStatus::dcmRespTestPacsCredentials(bool hasNetworkError, bool hasErrorResponse)
{
    retestAnswered(Server::Pacs, hasNetworkError || hasErrorResponse);
}

void DicomStatus::retestAnswered(Server server, bool failed)
{
    const int i = index(server);
    m_retesting[i] = false;
    debugLog(2, std::string("DicomStatus: the ") + nameOf(server) + " test again "
                    + (failed ? "failed: " + m_checker->getLastErrorUtf8() : std::string("passed")));
    // A test of settings changed meanwhile says nothing: it runs again.
    const bool current = m_retestGeneration == m_generation;
    // Example: a current worklist retest that fails records its reason and leaves status at 0, and
    // then the else branch below tests the PACS if it wants a retest. A pass sets status 1, so
    // wantsRetest turns false.
    if (current && wantsRetest(server)) {
        record(server, !failed, m_checker->lastFailure(), m_checker->getLastError());
        if (!failed && server == Server::Pacs && m_scheduler)
            m_scheduler->resume();
    }
    // A stale answer is thrown away and the same server is tested again with the new settings.
    if (!current && wantsRetest(server))
        startRetest(server);
    else if (server == Server::Worklist && wantsRetest(Server::Pacs))
        startRetest(Server::Pacs);
    publish();
    // The hook runs after publish, so the screen already shows the new state when it is called.
    if (m_testAnswered)
        m_testAnswered();
}

void DicomStatus::record(Server server, bool passed, const DcmFailure& failure, const QString& errorText)
{
    m_reason[index(server)] = passed ? QString() : dicomtexts::testFailure(failure, errorText);
    // A failure only sets the reason: the stored status stays as it was and nothing is saved.
    if (!passed)
        return;
    status(server) = 1;
    // The status row alone: DICOM settings whose save was refused stay unstored.
    const DbFailureWatch watch;
    // Only this server's status row is saved. If that save fails it is only logged, and the
    // in-memory status and the screens still read 1.
    if (!m_engine.settings->saveRows({server == Server::Worklist ? 57 : 58}))
        logWatchedFailure(watch, "DicomStatus: the test's result could not be saved");
    if (server == Server::Worklist)
        m_items.set<P::DicomMwlConfigStatus>(1);
    else
        m_items.set<P::DicomPacsConfigStatus>(1);
}

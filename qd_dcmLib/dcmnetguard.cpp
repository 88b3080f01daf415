/*
 * Bounds one job's network traffic by a total deadline, a silence limit and a byte ceiling, and
 * follows every PDU before DCMTK parses it. CDcmNetGuard acts as DCMTK's transport layer:
 * createConnection() wraps each plain socket in a GuardedConnection, which registers the socket
 * with the guard and, when there is one, with the job's cancel object. start() resets the counters
 * and launches a watch thread. Every 100 ms it checks the deadline and the silence and, on a
 * cut-off, shuts down every registered socket so blocked waits return. Each read records activity
 * and bytes and feeds the PDU scan, and a refused message is drained, recorded and failed with
 * EPROTO.
 */
#include "dcmnetguard.h"

#include "dcmerrors.h"
#include "dcmjobcancel.h"
#include "dcmnesting.h"
#include "dcmpduscan.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Monotonic milliseconds as a plain integer, the unit of m_lastActivityMs and of the watch's
// silence check.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A plain TCP connection whose reads wait no longer than the job's bounds
// and stop once the job has read its ceiling.
class GuardedConnection : public DcmTCPConnection
{
public:
    GuardedConnection(DcmNativeSocketType socket, CDcmNetGuard* guard)
        : DcmTCPConnection(socket)
        , m_guard(guard)
        , m_scan(guard)
        , m_socket(socket)
    {
        // Registration happens at construction, so the watch can shut the socket down from the
        // first read on; m_registered starts true to match.
        m_guard->addSocket(socket);
    }

    ~GuardedConnection() override { unregister(); }

    bool isOpen() { return getSocket() != DcmNativeSocketType(-1); }

    // The watch may shut a socket down only while it is open: every way of
    // closing it leaves the watch's list first.
    void close() override
    {
        unregister();
        DcmTCPConnection::close();
    }

    void closeTransportConnection() override
    {
        unregister();
        DcmTCPConnection::closeTransportConnection();
    }

    ssize_t read(void* buf, size_t nbyte) override
    {
        // Waits no longer than the time left before the deadline. An interrupted poll is retried
        // with a freshly computed remainder, and with no time left the read fails as a time-out
        // before any wait.
        pollfd pfd{getSocket(), POLLIN, 0};
        int ready = 0;
        do {
            const int remaining = m_guard->remainingMs();
            if (remaining <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            ready = ::poll(&pfd, 1, remaining);
        } while (ready < 0 && errno == EINTR);
        // A poll that timed out, or one woken by the watch's shutdown after a cut-off, fails the
        // read as ETIMEDOUT.
        if (ready <= 0 || m_guard->exceeded()) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Once a message has been refused, every later read fails too, so DCMTK receives no bytes
        // after it.
        if (m_scan.refused()) {
            errno = EPROTO;
            return -1;
        }
        const ssize_t got = DcmTCPConnection::read(buf, nbyte);
        if (got > 0) {
            m_guard->noteActivity();
            // Past the byte ceiling, addBytes() has set cut-off 3, and the read fails with
            // EMSGSIZE; these bytes are counted but not scanned.
            if (!m_guard->addBytes(got)) {
                errno = EMSGSIZE;
                return -1;
            }
            // DCMTK gets the bytes only once they were followed: a message
            // it must not parse is refused before any of it arrives there.
            m_scan.read(static_cast<const unsigned char*>(buf), static_cast<size_t>(got));
            if (m_scan.refused()) {
                // The rest of the message is read before the refusal is noted, so the recorded
                // depth goes as deep as the scan could follow.
                drainRefusedMessage();
                m_guard->noteRefusal(m_scan.refusedDepth(), m_scan.refusalReason(), m_scan.refusalLog());
                errno = EPROTO;
                return -1;
            }
        }
        return got;
    }

    ssize_t write(void* buf, size_t nbyte) override
    {
        const ssize_t written = DcmTCPConnection::write(buf, nbyte);
        if (written > 0) {
            m_guard->noteActivity();
            // Outgoing bytes also count as activity and go to the scan, but they are not added to
            // the byte ceiling.
            m_scan.written(static_cast<const unsigned char*>(buf), static_cast<size_t>(written));
        }
        return written;
    }

    OFBool networkDataAvailable(int timeout) override
    {
        // Past a bound the next read fails at once; let DCMTK get to it.
        if (m_guard->exceeded())
            return OFTrue;
        // Rounds the time left up to whole seconds, so 1500 ms gives 2 and DCMTK's wait does not
        // end before the deadline; a negative timeout, or one above the remainder, becomes that
        // remainder.
        const int remainingSeconds = (m_guard->remainingMs() + 999) / 1000;
        return DcmTCPConnection::networkDataAvailable(
            timeout < 0 || timeout > remainingSeconds ? remainingSeconds : timeout);
    }

private:
    void unregister()
    {
        // The flag lets unregistering happen once, whether it comes through close(),
        // closeTransportConnection() or the destructor.
        if (m_registered) {
            m_registered = false;
            m_guard->removeSocket(m_socket);
        }
    }

    // Reads the rest of a refused message (without handing it on) so the
    // refusal can say how deep it goes; bounded by the job's own limits.
    void drainRefusedMessage()
    {
        unsigned char scratch[16384];
        // Also stops when the deadline or a cut-off leaves no time, when poll fails or times out,
        // when the peer closes, or when the byte ceiling is passed.
        while (!m_scan.refusedMessageEnded()) {
            const int remaining = m_guard->remainingMs();
            if (remaining <= 0)
                return;
            pollfd pfd{getSocket(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, remaining);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return;
            const ssize_t got = DcmTCPConnection::read(scratch, sizeof(scratch));
            if (got <= 0 || !m_guard->addBytes(got))
                return;
            m_guard->noteActivity();
            m_scan.read(scratch, static_cast<size_t>(got));
        }
    }

    CDcmNetGuard* m_guard;
    CDcmPduScan m_scan;
    DcmNativeSocketType m_socket;
    bool m_registered = true;
};

}

// The deadline is set here and again in start(), so it counts from whichever ran last.
CDcmNetGuard::CDcmNetGuard(int totalSeconds, int idleSeconds, std::int64_t maxBytes)
    : DcmTransportLayer()
    , m_totalSeconds(totalSeconds)
    , m_idleSeconds(idleSeconds)
    , m_maxBytes(maxBytes)
    , m_deadline(Clock::now() + std::chrono::seconds(totalSeconds))
{
    m_lastActivityMs = nowMs();
}

CDcmNetGuard::~CDcmNetGuard()
{
    {
        // The stop flag is set under the mutex, so the watch cannot miss it between its check and
        // its wait; the join keeps the thread from outliving the guard it reads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopWatch = true;
    }
    m_wake.notify_all();
    if (m_watch.joinable())
        m_watch.join();
}

void CDcmNetGuard::start()
{
    // Resets the per-run state so one guard can serve several runs; the watch thread is created
    // only once and runs until destruction.
    m_deadline = Clock::now() + std::chrono::seconds(m_totalSeconds);
    m_lastActivityMs = nowMs();
    m_bytes = 0;
    m_cutOff = 0;
    m_releaseSent = false;
    m_abortSent = false;
    m_lastCommandField = 0;
    m_lastStatus = -1;
    if (!m_watch.joinable())
        m_watch = std::thread(&CDcmNetGuard::watch, this);
}

void CDcmNetGuard::watch()
{
    // The watch holds the mutex while awake, so m_sockets cannot change while it shuts sockets
    // down; wait_for releases it only during the wait.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopWatch) {
        m_wake.wait_for(lock, std::chrono::milliseconds(100));
        // Once a cut-off is set, by the watch or by addBytes(), the watch only waits, so the first
        // cause is the one reported.
        if (m_stopWatch || m_cutOff.load() != 0)
            continue;
        // The deadline is checked before the silence, so when both have passed the code is 1
        // (Deadline). With an idle limit of 60 s, 61 s without activity gives 2 (Silence).
        if (Clock::now() >= m_deadline)
            m_cutOff = 1;
        else if (m_idleSeconds > 0 && nowMs() - m_lastActivityMs.load() > m_idleSeconds * 1000LL)
            m_cutOff = 2;
        else
            continue;
        // Every wait on these sockets ends now.
        for (DcmNativeSocketType s : m_sockets)
            ::shutdown(s, SHUT_RDWR);
    }
}

void CDcmNetGuard::addSocket(DcmNativeSocketType socket)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.insert(socket);
    }
    // The cancel object is called after the guard's mutex has been released, so its own locking
    // never runs inside the guard's.
    if (m_cancel)
        m_cancel->attach(socket);
}

void CDcmNetGuard::removeSocket(DcmNativeSocketType socket)
{
    // The reverse of addSocket(): the cancel object lets go of the socket first, then the watch's
    // list does so under the mutex.
    if (m_cancel)
        m_cancel->detach(socket);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(socket);
}

DcmTransportConnection* CDcmNetGuard::createConnection(DcmNativeSocketType openSocket,
                                                       OFBool useSecureLayer)
{
    // A secure layer is not offered; asking for one yields no connection.
    if (useSecureLayer)
        return nullptr;
    return new GuardedConnection(openSocket, this);
}

bool CDcmNetGuard::isOpen(DcmTransportConnection* connection)
{
    // Connections this guard did not make count as open whenever they are non-null.
    auto* guarded = dynamic_cast<GuardedConnection*>(connection);
    return guarded ? guarded->isOpen() : connection != nullptr;
}

void CDcmNetGuard::notePduWritten(unsigned char type)
{
    // Only these two PDU types set a flag; any other type leaves both flags as they are.
    if (type == 0x05)
        m_releaseSent = true;
    else if (type == 0x07)
        m_abortSent = true;
}

void CDcmNetGuard::noteCommandRead(unsigned commandField, int status)
{
    m_lastCommandField = commandField;
    m_lastStatus = status;
}

void CDcmNetGuard::noteAssociateReject(unsigned source, unsigned reason)
{
    m_rejectReason = static_cast<int>(dcmRejectReasonOf(source, reason));
}

int CDcmNetGuard::Refusal::code(int otherwise) const
{
    // Only depth decides: a refusal at depth 150 gives DCM_ERR_NESTED_TOO_DEEP, one at depth 40
    // gives the caller's code.
    return depth > kDcmMaxNesting ? DCM_ERR_NESTED_TOO_DEEP : otherwise;
}

void CDcmNetGuard::noteRefusal(int depth, const std::string& reason, const std::string& log)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first refusal stands; later ones from other connections of the same guard are dropped.
    if (m_refusal.refused)
        return;
    m_refusal = Refusal{true, depth, reason, log};
}

CDcmNetGuard::Refusal CDcmNetGuard::refusal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusal;
}

void CDcmNetGuard::noteActivity()
{
    m_lastActivityMs = nowMs();
}

int CDcmNetGuard::remainingMs() const
{
    // A cut-off of any kind leaves no time, so every later read fails without waiting.
    if (m_cutOff.load() != 0)
        return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool CDcmNetGuard::exceeded() const
{
    return m_cutOff.load() != 0 || remainingMs() <= 0;
}

DcmCutOff CDcmNetGuard::cutOff() const
{
    // Codes 2 and 3 are checked first; code 1, or a deadline that has passed before the watch saw
    // it, both report Deadline.
    switch (m_cutOff.load()) {
    case 2:
        return DcmCutOff::Silence;
    case 3:
        return DcmCutOff::Bytes;
    default:
        break;
    }
    if (m_cutOff.load() == 1 || remainingMs() <= 0)
        return DcmCutOff::Deadline;
    return DcmCutOff::None;
}

long long CDcmNetGuard::cutOffLimit() const
{
    // The limit comes in the bound's own unit: seconds for Silence and Deadline, bytes for Bytes,
    // 0 for None.
    switch (cutOff()) {
    case DcmCutOff::Silence:
        return m_idleSeconds;
    case DcmCutOff::Bytes:
        return m_maxBytes;
    case DcmCutOff::Deadline:
        return m_totalSeconds;
    case DcmCutOff::None:
        break;
    }
    return 0;
}

std::string CDcmNetGuard::reason() const
{
    return dcmCutOffText(cutOff(), cutOffLimit());
}

void CDcmNetGuard::describeBreak(const OFCondition& cond, int silenceSeconds, DcmFailure& failure) const
{
    DcmCutOff bound = cutOff();
    long long limit = cutOffLimit();
    // DCMTK's own wait may end before the watch sees the silence: the same
    // silence all the same.
    if (bound == DcmCutOff::None && (cond == DIMSE_NODATAAVAILABLE || cond == DUL_READTIMEOUT)) {
        bound = DcmCutOff::Silence;
        limit = silenceSeconds;
    }
    // A peer that never sent a byte did not answer at all.
    if (bytesRead() == 0 && (bound == DcmCutOff::Silence || bound == DcmCutOff::Deadline)) {
        failure.kind = DcmFailureKind::NoAnswer;
        return;
    }
    if (bound == DcmCutOff::None) {
        failure.kind = dcmConditionKind(cond);
        if (failure.kind == DcmFailureKind::None)
            failure.kind = DcmFailureKind::BrokeOff;
        return;
    }
    failure.kind = DcmFailureKind::CutOff;
    failure.cutOff = bound;
    failure.cutOffLimit = limit;
}

bool CDcmNetGuard::addBytes(std::int64_t count)
{
    // fetch_add returns the total before this call, so adding count gives the new total: with a
    // ceiling of 1000 and 900 read, a read of 200 makes 1100 and sets code 3.
    const std::int64_t total = m_bytes.fetch_add(count) + count;
    if (m_maxBytes > 0 && total > m_maxBytes) {
        int expected = 0;
        // compare_exchange keeps an earlier deadline or silence cut-off in place, and then the
        // call still returns true, since only code 3 fails the byte count.
        m_cutOff.compare_exchange_strong(expected, 3);
    }
    return m_cutOff.load() != 3;
}

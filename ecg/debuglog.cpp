/*
 * Writes time-stamped lines, with control characters escaped, to a debug file and a companion
 * ".error" file. Both are opened for appending at construction, after an optional rename of the
 * previous pair to ".bak", and a file that can't be opened ends the process. One mutex per logger
 * serialises writing and closing. FlowReportsFailures objects form a per-thread stack through
 * their m_outer links: debugLogFailure stores a failure line as a detail on the innermost flow
 * that takes it, or writes an error line when none does, and each flow hands its details outward
 * when it ends.
 */
#include "debuglog.h"

#include "filesafety.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

CDebugLog* g_pDebugLog = nullptr;

CDebugLog::CDebugLog(int level, bool rotate, std::string directory, std::string baseName)
    : m_level(level)
{
    // The base name field holds at most 31 characters and its terminating zero.
    std::strncpy(m_baseName, baseName.c_str(), sizeof(m_baseName) - 1);
    // strncpy leaves the buffer unterminated when the name has 31 or more characters, so the last
    // byte is zeroed explicitly.
    m_baseName[sizeof(m_baseName) - 1] = '\0';
    m_path = directory;
    // Log lines name patients and owners: the folder and files are the owner's alone.
    if (!directory.empty())
        platform::setOwnerOnly(directory);
    // A separator is added only after a non-empty directory that lacks one: "logs" and "ecg" give
    // "logs/ecg", while an empty directory gives a bare "ecg" relative to the working directory.
    if (!m_path.empty() && m_path.back() != '/')
        m_path += '/';
    m_path += baseName;
    // Rotation runs before open, so after a successful rename the appending open creates new
    // files; a failed rename, as when no earlier file exists, is ignored.
    if (rotate)
        this->rotate();
    open();
}

CDebugLog::~CDebugLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_debugFile) {
        std::fclose(m_debugFile);
        m_debugFile = nullptr;
    }
    if (m_errorFile) {
        std::fclose(m_errorFile);
        m_errorFile = nullptr;
    }
}

namespace {
CDebugLog::OpenFailureHandler g_openFailureHandler = nullptr;

[[noreturn]] void openFailed(const std::string& path, int error)
{
    std::fprintf(stderr, "unable to open file %s due to error %d (%s)\n", path.c_str(), error,
                 std::strerror(error));
    // The handler runs after the stderr message and before exit(1), so open() never returns with a
    // null file.
    if (g_openFailureHandler)
        g_openFailureHandler(path, error);
    std::exit(1);
}
} // namespace

void CDebugLog::setOpenFailureHandler(OpenFailureHandler handler)
{
    g_openFailureHandler = handler;
}

void CDebugLog::open()
{
    m_debugFile = platform::appendOwnerOnlyFile(m_path);
    if (!m_debugFile)
        openFailed(m_path, errno);
    const std::string errorName = errorPath();
    m_errorFile = platform::appendOwnerOnlyFile(errorName);
    if (!m_errorFile)
        openFailed(errorName, errno);
}

// Keeps one previous generation of each file; a plain rename, no shell.
void CDebugLog::rotate()
{
    std::rename(m_path.c_str(), (m_path + ".bak").c_str());
    std::rename(errorPath().c_str(), (errorPath() + ".bak").c_str());
}

std::string CDebugLog::timeStamp(std::time_t t)
{
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tmLocal{};
    localtime_r(&t, &tmLocal);
    char buf[32];
    // The month index is folded into 0..11 so the table is never read outside its bounds; day 5,
    // month index 2 at 9:07:03 gives "05-Mar-", the year, then " 09:07:03".
    std::snprintf(buf, sizeof(buf), "%02d-%s-%04d %02d:%02d:%02d", tmLocal.tm_mday,
                  months[(tmLocal.tm_mon % 12 + 12) % 12], tmLocal.tm_year + 1900,
                  tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec);
    return buf;
}

std::string CDebugLog::escapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; only bytes below 0x20
        // and DEL are escaped, e.g. 0x1B becomes "\x1B".
        if (b >= 0x20 && b != 0x7F) {
            out += c;
            continue;
        }
        switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        }
    }
    return out;
}

void CDebugLog::writeLine(std::FILE* f, const std::string& stamp, const std::string& text)
{
    // One line per entry: text from users and peers can't forge lines of its own.
    const std::string line = escapeControls(text);
    std::fprintf(f, "[%s] %s\n", stamp.c_str(), line.c_str());
    // Flushing each line hands it to the file before a later exit(1) or an abnormal end could drop
    // the stdio buffer.
    std::fflush(f);
}

void CDebugLog::log(int level, std::string text)
{
    if (level > m_level)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_debugFile)
        return;
    writeLine(m_debugFile, timeStamp(std::time(nullptr)), text);
}

void CDebugLog::logError(std::string text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_errorFile)
        return;
    const std::string stamp = timeStamp(std::time(nullptr));
    writeLine(m_errorFile, stamp, text);
    if (m_debugFile)
        writeLine(m_debugFile, stamp, text);
}

void debugLog(int level, const std::string& text)
{
    if (g_pDebugLog)
        g_pDebugLog->log(level, text);
}

void debugLogError(const std::string& text)
{
    if (g_pDebugLog)
        g_pDebugLog->logError(text);
}

namespace {
// The innermost flow at work on this thread that reports its failures.
FlowReportsFailures*& innermostReport()
{
    // thread_local keeps flows on different threads apart; returning a reference lets constructors
    // and destructors relink the head.
    thread_local FlowReportsFailures* flow = nullptr;
    return flow;
}
} // namespace

FlowReportsFailures::FlowReportsFailures(bool databaseOnly)
    : m_outer(innermostReport()), m_databaseOnly(databaseOnly)
{
    // Constructors push and destructors pop, so flows must end in reverse order of creation on the
    // thread that made them, as scoped objects do.
    innermostReport() = this;
}

FlowReportsFailures::~FlowReportsFailures()
{
    innermostReport() = m_outer;
    // The flow around this one sees what was said below it too.
    if (m_outer)
        m_outer->m_details.insert(m_outer->m_details.end(), m_details.begin(), m_details.end());
}

std::string FlowReportsFailures::details() const
{
    std::string text;
    for (const std::string& detail : m_details)
        text += (text.empty() ? "" : "; ") + detail;
    return text;
}

std::string FlowReportsFailures::detailsOfThread()
{
    std::string text;
    for (const FlowReportsFailures* flow = innermostReport(); flow; flow = flow->m_outer) {
        const std::string own = flow->details();
        if (!own.empty())
            text = own + (text.empty() ? "" : "; ") + text;
    }
    return text;
}

void FlowReportsFailures::report(const std::string& what, const std::string& alertWords,
                                 const std::string& systemWords) const
{
    // Given system words replace the details rather than joining them.
    const std::string why = systemWords.empty() ? details() : systemWords;
    debugLogError(what + ": " + alertWords + (why.empty() ? std::string() : " (" + why + ")"));
}

void debugLogFailure(const std::string& text, bool database)
{
    // The innermost flow that reports this kind of failure.
    FlowReportsFailures* flow = innermostReport();
    // Database-only flows pass over failures that aren't the database's; with no taker left the
    // line becomes an error line.
    while (flow && flow->m_databaseOnly && !database)
        flow = flow->m_outer;
    if (!flow) {
        debugLogError(text);
        return;
    }
    flow->m_details.push_back(text);
    // Kept as a detail for the flow's own line, the text is still written at debug level 2.
    debugLog(2, text);
}

namespace {
template <typename T>
std::string streamText(const T& value)
{
    std::ostringstream os;
    // The classic locale keeps '.' as the decimal point and drops digit grouping whatever the
    // global locale is, so 1.5 stays "1.5".
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}
}

std::string toStdString(int value) { return streamText(value); }
std::string toStdString(long value) { return streamText(value); }
std::string toStdString(double value) { return streamText(value); }
std::string toStdString(const char* value) { return value ? std::string(value) : std::string(); }
std::string toStdString(long long value) { return streamText(value); }
std::string toStdString(bool value) { return value ? "1" : "0"; }

#ifndef MALVORANT_DEBUGLOG_H
#define MALVORANT_DEBUGLOG_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// The one process-wide file logger. Created by the bridge before any other
// component and reachable through g_pDebugLog; it is never destroyed before
// the process ends. Safe to call from any thread: every line lands whole.
class CDebugLog
{
public:
    CDebugLog(int level, bool rotate, std::string directory, std::string baseName);
    ~CDebugLog();

    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;

    // Writes "[time] text" to the debug file when level <= the configured level.
    void log(int level, std::string text);
    // Writes the line to the error file, then (same time stamp) to the debug file.
    void logError(std::string text);

    const std::string& path() const { return m_path; }

    // Called, when set, with the file and the system's error (errno) before
    // the process ends because a log file can't be opened: the start shows
    // the person at the screen why.
    using OpenFailureHandler = void (*)(const std::string& path, int error);
    static void setOpenFailureHandler(OpenFailureHandler handler);
    std::string errorPath() const { return m_path + ".error"; }
    int level() const { return m_level; }

    // The time stamp of a line, "%d-%b-%Y %H:%M:%S" in local time with English
    // month names whatever the process locale is.
    static std::string timeStamp(std::time_t t);
    // The text with control characters written as escapes (\n, \r, \t, \xNN).
    static std::string escapeControls(const std::string& text);

private:
    void open();
    void rotate();
    void writeLine(std::FILE* f, const std::string& stamp, const std::string& text);

    std::FILE* m_debugFile = nullptr;
    std::FILE* m_errorFile = nullptr;
    int m_level = 0;
    std::string m_path;
    char m_baseName[32] = {};
    std::mutex m_mutex;
};

// The process-wide logger; null until the bridge creates it.
extern CDebugLog* g_pDebugLog;

// Convenience wrappers that do nothing while no logger exists.
void debugLog(int level, const std::string& text);
void debugLogError(const std::string& text);

// One failure, one error line. A flow that reports a failure itself, where
// the user acted, writes its one line: what it concerned, the alert's words
// and the system's. While such a flow is at work on this thread (from the
// construction of one of these to its end), what the layers below it write
// about the failure are details: at the debug level, and kept for the
// flow's line.
class FlowReportsFailures
{
public:
    // databaseOnly: the flow reports what the database refuses, no more
    // (what the store writes of it); the other layers' lines stay errors.
    explicit FlowReportsFailures(bool databaseOnly = false);
    ~FlowReportsFailures();
    FlowReportsFailures(const FlowReportsFailures&) = delete;
    FlowReportsFailures& operator=(const FlowReportsFailures&) = delete;

    // What the layers below wrote about failures since, oldest first, "; "
    // between them; empty when nothing.
    std::string details() const;
    // The failure's one error line: what it concerned, the alert's words,
    // then in brackets the system's words, or without them the details.
    void report(const std::string& what, const std::string& alertWords,
                const std::string& systemWords = std::string()) const;
    // The details every flow at work on this thread holds, for a line that
    // has no words of the system's.
    static std::string detailsOfThread();

private:
    friend void debugLogFailure(const std::string& text, bool database);
    FlowReportsFailures* m_outer = nullptr;
    bool m_databaseOnly = false;
    std::vector<std::string> m_details;
};

// A lower layer's line about a failure its caller is told of: the error
// line, or a detail while a flow on this thread reports it. database: the
// database refused it (a flow that reports only those takes it too).
void debugLogFailure(const std::string& text, bool database = false);

// Number-to-text helpers for log lines (C locale, stream defaults).
std::string toStdString(int value);
std::string toStdString(long value);
std::string toStdString(double value);
std::string toStdString(const char* value);
std::string toStdString(long long value);
std::string toStdString(bool value);
inline std::string toStdString(unsigned value) { return std::to_string(value); }

#endif

// Search PACS against Orthanc (as Debian packages it) holding 2,000 small ECG
// studies of the program's own export, then 300 of 60 s with their beats
// marked, the way the DICOM worker runs it: on a thread of its own with its
// own database connection. Prints when the studies are listed and when every
// study's patient details are read, and, beside them, DCMTK's findscu asking
// for every key in one query as the list did before.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include "dbman.h"
#include "dcmnetconfig.h"
#include "dcmquerytable.h"
#include "dicomrig.h"
#include "pacsstudies.h"

#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
const int kStudies = 2000;
const int kLargeStudies = 300;
const int kRuns = 3;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}

namespace {

struct Figures
{
    double listedMs = 0, doneMs = 0, everyKeyMs = 0;
};

// The search on Orthanc as the worker runs it, and findscu with every key.
bool measure(dicomrig::ToolPeer& orthanc, int studies, int runs, Figures& out)
{
    DcmQueryRequest request;
    request.worklist = false;
    request.host = "127.0.0.1";
    request.port = orthanc.port();
    request.calledAeTitle = "ORTHANC";
    request.callingAeTitle = "MALVORANT";
    request.acseTimeout = request.dimseTimeout = 300;
    std::vector<double> listed, done, everyKey;
    for (int run = 0; run < runs; ++run) {
        int code = -1;
        int rows = 0;
        std::string error;
        QElapsedTimer timer;
        std::atomic<qint64> listedNs{0};
        // Told (listed, 0, 0) once the studies are listed, before any details are asked.
        request.progress = [&](int, int asked, int) {
            if (asked == 0)
                listedNs = timer.nsecsElapsed();
        };
        timer.start();
        std::unique_ptr<QThread> worker(QThread::create([&] {
            code = runDcmQueryJob(request, CDbMan::threadDatabase(), error, &rows);
        }));
        worker->start();
        worker->wait();
        done.push_back(timer.nsecsElapsed() / 1e6);
        listed.push_back(listedNs / 1e6);
        if (code != 0 || rows != studies) {
            std::fprintf(stderr, "search failed: code %d, rows %d, %s\n", code, rows, error.c_str());
            return false;
        }

        // One query with every key, as the list asked before.
        QStringList args{QStringLiteral("-S"), QStringLiteral("-to"), QStringLiteral("600"), QStringLiteral("-aet"),
                         QStringLiteral("MALVORANT"), QStringLiteral("-aec"), QStringLiteral("ORTHANC")};
        for (const char* key : {"0008,0052=STUDY", "0008,0061=ECG", "0020,000D", "0008,0020", "0008,0030",
                                "0008,0050", "0010,0010", "0010,0020", "0010,2297", "0010,2201", "0010,2292",
                                "0010,0030", "0010,0040", "0010,2203", "0010,1030"})
            args << QStringLiteral("-k") << QLatin1String(key);
        args << QStringLiteral("127.0.0.1") << QString::number(orthanc.port());
        QElapsedTimer findscu;
        findscu.start();
        QString output;
        const int found = dicomrig::runTool(QStringLiteral("findscu"), args, &output, 600000);
        everyKey.push_back(findscu.nsecsElapsed() / 1e6);
        if (found != 0) {
            std::fprintf(stderr, "findscu failed: %s\n", qPrintable(output.right(1000)));
            return false;
        }
    }
    out.listedMs = median(listed);
    out.doneMs = median(done);
    out.everyKeyMs = median(everyKey);
    return true;
}

// Orthanc holding count studies of the given length; false with the reason printed.
bool fill(dicomrig::ToolPeer& orthanc, const QTemporaryDir& orthancDir, const QString& work, int count,
          int seconds, bool beats)
{
    if (!orthanc.startOrthanc(orthancDir.path(), QStringLiteral("ORTHANC"))) {
        std::fprintf(stderr, "Orthanc did not start\n");
        return false;
    }
    QString failed = pacsstudies::write(work, count, seconds, beats);
    if (failed.isEmpty())
        failed = pacsstudies::store(work, orthanc.aeTitle(), orthanc.port(), 600000);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    if (!dicomrig::ToolPeer::orthancInstalled()) {
        std::fprintf(stderr, "Orthanc is not installed (tools/install-deps installs it)\n");
        return 1;
    }
    QTemporaryDir dir(pacsstudies::orthancParent() + QStringLiteral("/malvorant-bench-XXXXXX"));
    int from = 0, to = 0;
    CDbMan db(dir.path(), from, to);
    if (!db.isOk()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(db.errorText()));
        return 1;
    }
    // Loading thousands of studies fast: storescu and Orthanc send small
    // messages at once, as the program itself does (set by its DICOM front).
    DcmNetConfig::sendMessagesAtOnce();
    DcmNetConfig::applyTimeout(300);

    Figures small;
    {
        QTemporaryDir orthancDir(pacsstudies::orthancParent() + QStringLiteral("/malvorant-bench-XXXXXX"));
        dicomrig::ToolPeer orthanc;
        if (!fill(orthanc, orthancDir, dir.path(), kStudies, 2, false) || !measure(orthanc, kStudies, kRuns, small))
            return 1;
    }
    std::printf("BENCH pacs_search_2000_listed_ms %.0f ms\n", small.listedMs);
    std::printf("BENCH pacs_search_2000_details_done_ms %.0f ms\n", small.doneMs);
    std::printf("BENCH pacs_search_2000_every_key_one_query_ms %.0f ms\n", small.everyKeyMs);
    std::fflush(stdout);

    // A clinic's own recordings: 60 s with their beats marked.
    Figures large;
    {
        QTemporaryDir orthancDir(pacsstudies::orthancParent() + QStringLiteral("/malvorant-bench-XXXXXX"));
        dicomrig::ToolPeer orthanc;
        if (!fill(orthanc, orthancDir, dir.path(), kLargeStudies, 60, true)
            || !measure(orthanc, kLargeStudies, 1, large))
            return 1;
    }
    std::printf("BENCH pacs_search_300x60s_listed_ms %.0f ms\n", large.listedMs);
    std::printf("BENCH pacs_search_300x60s_details_done_ms %.0f ms\n", large.doneMs);
    std::printf("BENCH pacs_search_300x60s_every_key_one_query_ms %.0f ms\n", large.everyKeyMs);
    return 0;
}

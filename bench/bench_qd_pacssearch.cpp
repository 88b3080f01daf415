// Search PACS against Orthanc (as Debian packages it) holding 2,000 ECG
// studies of the program's own export, the way the DICOM worker runs it: on a
// thread of its own with its own database connection. Prints when the
// studies are listed and when every study's patient details are read, and,
// beside them, DCMTK's findscu asking for every key in one query as the list
// did before.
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
#include <cstdio>
#include <memory>
#include <vector>

namespace {
const int kStudies = 2000;
const int kRuns = 3;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    QTemporaryDir dir;
    QTemporaryDir orthancDir(pacsstudies::orthancParent() + QStringLiteral("/malvorant-bench-XXXXXX"));
    int from = 0, to = 0;
    CDbMan db(dir.path(), from, to);
    if (!db.isOk() || !orthancDir.isValid()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(db.errorText()));
        return 1;
    }
    // Loading 2,000 studies fast: storescu and Orthanc send small messages at
    // once, as the program itself does (set by its DICOM front at start).
    DcmNetConfig::sendMessagesAtOnce();
    dicomrig::ToolPeer orthanc;
    if (!orthanc.startOrthanc(orthancDir.path(), QStringLiteral("ORTHANC"))) {
        std::fprintf(stderr, "Orthanc did not start\n");
        return 1;
    }
    QString failed = pacsstudies::write(dir.path(), kStudies);
    if (failed.isEmpty())
        failed = pacsstudies::store(dir.path(), orthanc.aeTitle(), orthanc.port(), 300000);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 1;
    }
    DcmNetConfig::applyTimeout(30);

    DcmQueryRequest request;
    request.worklist = false;
    request.host = "127.0.0.1";
    request.port = orthanc.port();
    request.calledAeTitle = "ORTHANC";
    request.callingAeTitle = "MALVORANT";
    request.acseTimeout = request.dimseTimeout = 30;

    std::vector<double> listed, done, everyKey;
    for (int run = 0; run < kRuns; ++run) {
        int code = -1;
        int rows = 0;
        std::string error;
        QElapsedTimer timer;
        std::atomic<qint64> listedNs{0};
        request.progress = [&](int, int detailed) {
            if (detailed == 0)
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
        if (code != 0 || rows != kStudies) {
            std::fprintf(stderr, "search failed: code %d, rows %d, %s\n", code, rows, error.c_str());
            return 1;
        }

        // One query with every key, as the list asked before.
        QElapsedTimer findscu;
        findscu.start();
        QString output;
        const int found = dicomrig::runTool(
            QStringLiteral("findscu"),
            {QStringLiteral("-S"), QStringLiteral("-aet"), QStringLiteral("MALVORANT"), QStringLiteral("-aec"),
             QStringLiteral("ORTHANC"), QStringLiteral("-k"), QStringLiteral("0008,0052=STUDY"),
             QStringLiteral("-k"), QStringLiteral("0008,0061=ECG"), QStringLiteral("-k"), QStringLiteral("0020,000D"),
             QStringLiteral("-k"), QStringLiteral("0008,0020"), QStringLiteral("-k"), QStringLiteral("0008,0030"),
             QStringLiteral("-k"), QStringLiteral("0008,0050"), QStringLiteral("-k"), QStringLiteral("0010,0010"),
             QStringLiteral("-k"), QStringLiteral("0010,0020"), QStringLiteral("-k"), QStringLiteral("0010,2297"),
             QStringLiteral("-k"), QStringLiteral("0010,2201"), QStringLiteral("-k"), QStringLiteral("0010,2292"),
             QStringLiteral("-k"), QStringLiteral("0010,0030"), QStringLiteral("-k"), QStringLiteral("0010,0040"),
             QStringLiteral("-k"), QStringLiteral("0010,2203"), QStringLiteral("-k"), QStringLiteral("0010,1030"),
             QStringLiteral("127.0.0.1"), QString::number(orthanc.port())},
            &output, 300000);
        everyKey.push_back(findscu.nsecsElapsed() / 1e6);
        if (found != 0) {
            std::fprintf(stderr, "findscu failed: %s\n", qPrintable(output.right(1000)));
            return 1;
        }
    }
    std::printf("BENCH pacs_search_2000_listed_ms %.0f ms\n", median(listed));
    std::printf("BENCH pacs_search_2000_details_done_ms %.0f ms\n", median(done));
    std::printf("BENCH pacs_search_2000_every_key_one_query_ms %.0f ms\n", median(everyKey));
    return 0;
}

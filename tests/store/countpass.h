#ifndef MALVORANT_TESTS_COUNTPASS_H
#define MALVORANT_TESTS_COUNTPASS_H

// Waiting for passes of the sample count.

#include "samplecounter.h"

#include <QElapsedTimer>
#include <QSignalSpy>

// Waits until the counter has ended `passes` passes in all. The wait bounds
// a stalled pass, not the machine's speed: a pass goes on as long as it
// keeps storing counts, and fails once it stored none for a minute (each
// batch is stored within a second of being read; a file is read in well under one).
inline bool waitForPasses(QSignalSpy& finished, qsizetype passes, const QSignalSpy& counts)
{
    const qint64 kStallMs = 60000;
    qsizetype seen = counts.size();
    QElapsedTimer still;
    still.start();
    while (finished.size() < passes) {
        finished.wait(500);
        if (counts.size() != seen) {
            seen = counts.size();
            still.restart();
        } else if (still.elapsed() > kStallMs) {
            return false;
        }
    }
    return true;
}

// One whole pass; the number of rows it stored, -1 when it stalled.
inline int runCountPass(SampleCounter& counter)
{
    QSignalSpy finished(&counter, &SampleCounter::finished);
    QSignalSpy counts(&counter, &SampleCounter::rowsCounted);
    counter.start();
    return waitForPasses(finished, 1, counts) ? finished.at(0).at(0).toInt() : -1;
}

#endif

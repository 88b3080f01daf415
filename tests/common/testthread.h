#ifndef MALVORANT_TESTS_TESTTHREAD_H
#define MALVORANT_TESTS_TESTTHREAD_H

// Work of a test on a thread of its own, like the program's workers (a
// QThread, so the per-thread database connection goes with it). Its end is
// handed over under a std::mutex: Qt's own wait is futex based and its
// ordering invisible to ThreadSanitizer, which would take what the work
// wrote, read after the wait, for a race.

#include <QThread>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

class TestThread
{
public:
    explicit TestThread(std::function<void()> work)
        : m_thread(QThread::create([this, work = std::move(work)] {
              work();
              // Released after everything the work wrote; wait() takes it.
              const std::lock_guard<std::mutex> lock(m_handover);
          }))
    {
    }
    ~TestThread() { wait(); }

    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    void start()
    {
        m_started = true;
        m_thread->start();
    }

    // Waits for the end, at most ms. A thread that does not end is the fault
    // the test looks for, and it still uses the test's data: the test stops.
    void wait(int ms = 60000)
    {
        if (!m_started)
            return;
        if (!m_thread->wait(ms))
            qFatal("a test thread did not end within %d ms", ms);
        const std::lock_guard<std::mutex> lock(m_handover);
    }

    // Starts the work and waits for its end.
    static void run(std::function<void()> work, int ms = 60000)
    {
        TestThread thread(std::move(work));
        thread.start();
        thread.wait(ms);
    }

private:
    std::mutex m_handover;
    bool m_started = false;
    std::unique_ptr<QThread> m_thread;
};

#endif

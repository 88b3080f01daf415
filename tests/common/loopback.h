// The one thing the tests need of the machine: a loopback interface. Every
// peer a test talks to listens on 127.0.0.x. Without a working loopback an
// address there can still be bound, but nothing connects to it, so a rig
// that only bound would wait for its peers until its time ran out: the rigs
// ask here first and fail at once, saying why.
#ifndef MALVORANT_TESTS_LOOPBACK_H
#define MALVORANT_TESTS_LOOPBACK_H

#include <QCoreApplication>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

namespace loopback {

// Whether a connection to a listener on 127.0.0.1 comes through, asked once
// per process; *why says what failed ("this test needs a loopback interface:
// <reason>").
inline bool usable(QString* why = nullptr)
{
    static const QString failure = [] {
        const QString prefix = QStringLiteral("this test needs a loopback interface: ");
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return prefix + QStringLiteral("can't listen on 127.0.0.1 (%1)").arg(server.errorString());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Refused or unreachable at once where it is missing; a working one
        // connects in well under a millisecond.
        if (!client.waitForConnected(5000))
            return prefix + QStringLiteral("can't connect to 127.0.0.1 (%1)").arg(client.errorString());
        if (!server.waitForNewConnection(5000))
            return prefix + QStringLiteral("a connection to 127.0.0.1 never arrived");
        return QString();
    }();
    if (why)
        *why = failure;
    return failure.isEmpty();
}

// Fails the running test function with text (a rig's start, which returns
// false after it): the reason comes first in the report. Off the test's
// thread, or outside a test function, the text is only a warning.
inline void failTest(const QString& text, const char* file, int line)
{
    if (QTest::currentTestFunction() && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        QTest::qFail(qPrintable(text), file, line);
    else
        qWarning("%s", qPrintable(text));
}

// usable(), failing the running test function with the reason when not.
inline bool require(const char* file, int line)
{
    QString why;
    if (usable(&why))
        return true;
    failTest(why, file, line);
    return false;
}

} // namespace loopback

#endif

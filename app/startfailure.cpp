#include "startfailure.h"

#include "fileerror.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

bool hasDisplay()
{
    // Offscreen and minimal draw into memory only: a box there is never
    // seen, and waiting for its answer would keep the start from ending.
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen")
           && platform != QLatin1String("minimal");
}

void showStartFailure(const QString& message)
{
    qCritical().noquote() << message;
    // Only a widgets application can show the box (a test's core
    // application has no window system).
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !hasDisplay())
        return;
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kStartFailureTitle), message,
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startFailure"));
    // The application's own event loop rather than one of the box's: the
    // system's request to end (SIGTERM, a logout) quits that loop as it
    // quits the main window's, and the box goes with it.
    QObject::connect(&box, &QMessageBox::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    box.open();
    QApplication::exec();
}

QString settingsNotWrittenText(const QString& dataFolder, const QString& cause)
{
    return QStringLiteral("The settings could not be written to the database in %1. %2 The program stops.")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(dataFolder)), cause);
}

QString dataFolderNotMadeText(const QString& dataFolder, int error)
{
    const QString folder = QDir::cleanPath(dataFolder);
    return QStringLiteral("The data folder %1 could not be made. %2 No recording or patient can be stored. "
                          "The program stops without changing anything.")
        .arg(QDir::toNativeSeparators(folder), platform::fileErrorReason(error, QFileInfo(folder).path(), "made"));
}

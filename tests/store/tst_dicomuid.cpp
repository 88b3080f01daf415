/*
 * Tests the DICOM UID helpers from dicomuid.h with Qt Test's data-driven slots. Each generated UID
 * must stay within 64 characters, match the component pattern, start with its root and a dot, and
 * differ from other UIDs. A root that breaks these rules must give an empty UID. dicomUidOfName is
 * checked against a version 5 UUID of the same name, recomputed here as a decimal number.
 */
#include "dicomuid.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

class TestDicomUid : public QObject
{
    Q_OBJECT

private slots:
    void defaultRootManyUnique();
    void givenRoot_data();
    void givenRoot();
    void validity_data();
    void validity();
    void uidOfName();
};

// A UID component: "0" or digits without a leading zero.
static const QRegularExpression kUidPattern(
    QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))+$"));

// Makes 5000 UIDs with an empty root, so each must start with SITE_INSTANCE_UID_ROOT; the set
// catches any repeat among them.
void TestDicomUid::defaultRootManyUnique()
{
    const QString root = QStringLiteral(SITE_INSTANCE_UID_ROOT);
    QSet<QString> seen;
    for (int i = 0; i < 5000; ++i) {
        const QString uid = makeDicomUid(QString());
        QVERIFY2(uid.startsWith(root + QLatin1Char('.')), qPrintable(uid));
        QVERIFY2(uid.size() <= 64, qPrintable(uid));
        QVERIFY2(kUidPattern.match(uid).hasMatch(), qPrintable(uid));
        QVERIFY2(!seen.contains(uid), qPrintable(uid));
        seen.insert(uid);
    }
}

void TestDicomUid::givenRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("usable");
    QTest::newRow("short") << "1.2.3" << true;
    QTest::newRow("org root") << "1.2.826.0.1.3680043.10.1234" << true;
    // This root is exactly 32 characters and is accepted; the next row adds ".1" to make 34, and
    // that root must be refused.
    QTest::newRow("32 characters") << "1.2.826.0.1.3680043.10.123456789" << true;
    QTest::newRow("too long") << "1.2.826.0.1.3680043.10.123456789.1" << false;
    QTest::newRow("letters") << "1.2.abc" << false;
    QTest::newRow("empty component") << "1..2" << false;
    QTest::newRow("trailing dot") << "1.2." << false;
    QTest::newRow("leading zero") << "1.02.3" << false;
}

void TestDicomUid::givenRoot()
{
    QFETCH(QString, root);
    QFETCH(bool, usable);
    const QString first = makeDicomUid(root);
    const QString second = makeDicomUid(root);
    // A refused root must give an empty string; the second call's result is not checked in that
    // case.
    if (!usable) {
        QVERIFY(first.isEmpty());
        return;
    }
    QVERIFY2(first.startsWith(root + QLatin1Char('.')), qPrintable(first));
    QVERIFY2(first.size() <= 64 && kUidPattern.match(first).hasMatch(), qPrintable(first));
    // Two calls with the same usable root must still give different UIDs.
    QVERIFY(first != second);
}

void TestDicomUid::validity_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "1.2.840.10008.1.1" << true;
    QTest::newRow("zero component") << "1.0.2" << true;
    QTest::newRow("empty") << "" << false;
    // "1." plus 63 digits is 65 characters, one past the limit; the next row sits exactly at 64.
    QTest::newRow("65 characters") << QString(QStringLiteral("1.") + QString(63, QLatin1Char('1'))) << false;
    QTest::newRow("64 characters") << QString(QStringLiteral("1.") + QString(62, QLatin1Char('1'))) << true;
    QTest::newRow("space") << "1.2 .3" << false;
}

void TestDicomUid::validity()
{
    QFETCH(QString, uid);
    QFETCH(bool, valid);
    QCOMPARE(isValidDicomUid(uid), valid);
}

// The same name gives the same UID, and the UID is the UUID of the name
// (RFC 4122 version 5) as one decimal number under 2.25.
void TestDicomUid::uidOfName()
{
    const QUuid space(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    const QString uid = dicomUidOfName(space, "instance abc");
    QCOMPARE(dicomUidOfName(space, "instance abc"), uid);
    QVERIFY(dicomUidOfName(space, "instance abd") != uid);
    QVERIFY(dicomUidOfName(QUuid::createUuidV5(space, QByteArray("other")), "instance abc") != uid);

    const QByteArray bytes = QUuid::createUuidV5(space, QByteArray("instance abc")).toRfc4122();
    // The 16 RFC 4122 bytes are read most significant first into a 128-bit integer, which holds
    // them exactly.
    unsigned __int128 value = 0;
    for (char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    QString digits;
    // A do-while loop, so a value of zero still gives the single digit "0".
    do {
        digits.prepend(QChar(char('0' + int(value % 10))));
        value /= 10;
    } while (value != 0);
    QCOMPARE(uid, QStringLiteral("2.25.") + digits);
    QVERIFY(isValidDicomUid(uid));
}

// Runs the tests with only a QCoreApplication; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDicomUid)
#include "tst_dicomuid.moc"

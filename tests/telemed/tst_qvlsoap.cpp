// Text building blocks of the telemedicine requests and the reply tag search.
#include "qvlcomm.h"
#include "qvlsoap.h"

#include <QtTest>

class TstQvlSoap : public QObject
{
    Q_OBJECT

private slots:
    void escapeXml_data();
    void escapeXml();
    void utcTimeText();
    void findInResponseBody_data();
    void findInResponseBody();
    void serviceUrl_data();
    void serviceUrl();
};

void TstQvlSoap::escapeXml_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "Bello" << "Bello";
    QTest::newRow("ampersand first") << "&lt;" << "&amp;lt;";
    QTest::newRow("markup") << "<a href=\"x\">&</a>" << "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;";
    QTest::newRow("apostrophe kept") << "O'Brien" << "O'Brien";
    QTest::newRow("tab, line feed, return kept") << "a\tb\nc\rd" << "a\tb\nc\rd";
    QTest::newRow("control characters dropped")
        << QString::fromUtf8("Rex\x01\x08\x0b\x0c\x1f!") << "Rex!";
    QTest::newRow("nul dropped") << QString(QChar(0)) + "x" << "x";
    QTest::newRow("non-ASCII kept") << QString::fromUtf8("Müller Škoda 柴犬") << QString::fromUtf8("Müller Škoda 柴犬");
    QTest::newRow("pair above U+FFFF kept") << QString::fromUtf8("dog \xF0\x9F\x90\x95") << QString::fromUtf8("dog \xF0\x9F\x90\x95");
    QTest::newRow("lone high surrogate dropped") << QString(QChar(0xD83D)) + "a" << "a";
    QTest::newRow("lone low surrogate dropped") << "a" + QString(QChar(0xDC15)) << "a";
    QTest::newRow("U+FFFE and U+FFFF dropped") << QString(QChar(0xFFFE)) + QChar(0xFFFF) + "z" << "z";
}

void TstQvlSoap::escapeXml()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString out = QvlSoap::escapeXml(input);
    QCOMPARE(out, expected);
    // Whatever was pasted, the result is well-formed character data.
    QXmlStreamReader r(QStringLiteral("<a>") + out + QStringLiteral("</a>"));
    while (!r.atEnd())
        r.readNext();
    QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
}

void TstQvlSoap::utcTimeText()
{
    QCOMPARE(QvlSoap::utcTimeText(0), QStringLiteral("1970-01-01T00:00:00.000Z"));
    QCOMPARE(QvlSoap::utcTimeText(1700000000), QStringLiteral("2023-11-14T22:13:20.000Z"));
    // UTC whatever the local zone says (summer time included).
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCOMPARE(QvlSoap::utcTimeText(1719835200), QStringLiteral("2024-07-01T12:00:00.000Z"));
    qunsetenv("TZ");
    tzset();
}

void TstQvlSoap::findInResponseBody_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");
    const QString reply = QStringLiteral("<r><return>C-17</return><x/></r>");
    QTest::newRow("found") << "return" << reply << int(reply.indexOf("<x/>")) << "C-17";
    QTest::newRow("absent") << "caseId" << reply << -1 << "";
    QTest::newRow("attributes skipped") << "return" << "<return a=\"1\">v</return>" << 24 << "v";
    QTest::newRow("longer name matches") << "return" << "<returnValue>v</returnValue>" << 23 << "v";
    QTest::newRow("prefixed name not found") << "return" << "<ns:return>v</ns:return>" << -1 << "";
    QTest::newRow("no end tag") << "return" << "<return>v" << -1 << "";
    QTest::newRow("self-closing") << "return" << "<return/>" << -1 << "";
    QTest::newRow("entities kept") << "return" << "<return>a&amp;b&lt;</return>" << 28 << "a&amp;b&lt;";
    QTest::newRow("case-sensitive") << "Return" << "<return>v</return>" << -1 << "";
    QTest::newRow("first of two") << "s" << "<s>1</s><s>2</s>" << 8 << "1";
}

void TstQvlSoap::findInResponseBody()
{
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(int, result);
    QFETCH(QString, value);
    QString out = QStringLiteral("stale");
    QCOMPARE(CQvlComm::findInResponseBody(tag, text, out), result);
    QCOMPARE(out, value);
}

void TstQvlSoap::serviceUrl_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");
    const QString endpoint =
        QStringLiteral("https://services.quorvale.example:443/qvlintegrations/qvltms.asmx");
    QTest::newRow("default host") << "services.quorvale.example" << endpoint;
    QTest::newRow("default host, capitals") << "Services.QUORVALE.example" << endpoint;
    QTest::newRow("default endpoint") << "https://services.quorvale.example/qvlintegrations/qvltms.asmx" << endpoint;
    QTest::newRow("path lower-cased") << "https://Host.Example/QVL/Tms.asmx" << "https://host.example:443/qvl/tms.asmx";
    QTest::newRow("query, fragment, user dropped, port kept")
        << "https://user:secret@host.example:8443/p?x=1#f" << "https://host.example:8443/p";
    QTest::newRow("http keeps its port") << "http://host.example:8080/p" << "http://host.example:8080/p";
    QTest::newRow("http to 80") << "http://host.example/p" << "http://host.example:80/p";
    QTest::newRow("https to 443") << "https://host.example/p" << "https://host.example:443/p";
    QTest::newRow("other scheme to http") << "ftp://host.example/p" << "http://host.example:80/p";
    QTest::newRow("IPv6 keeps brackets") << "https://[::1]:9/p" << "https://[::1]:9/p";
    QTest::newRow("IPv4") << "http://127.0.0.1/a" << "http://127.0.0.1:80/a";
}

void TstQvlSoap::serviceUrl()
{
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    const QUrl url = CQvlComm::serviceUrl(setting);
    QCOMPARE(url.toString(), expected);
    QVERIFY(url.isValid());
    QVERIFY(url.userInfo().isEmpty());
}

QTEST_GUILESS_MAIN(TstQvlSoap)
#include "tst_qvlsoap.moc"

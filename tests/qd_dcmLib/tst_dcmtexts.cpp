// Reading DICOM texts in the character sets the standard names, with the
// system's codecs: the examples of the standard's annexes for Japanese,
// Korean and Chinese names, bytes invalid in their set, escape sequences to
// sets nothing here reads, and control characters left out.
#include <QtTest>

#include "dcmcharsets.h"
#include "dcmtexts.h"

#include "dcmtk/dcmdata/dcdeftag.h"

Q_DECLARE_METATYPE(std::string)

namespace {

const std::string kEsc = "\x1b";
const std::string kJisX0208 = kEsc + "$B";
const std::string kAscii = kEsc + "(B";
const std::string kRoman = kEsc + "(J";
const std::string kKsX1001 = kEsc + "$)C";
const std::string kGb2312 = kEsc + "$)A";

std::vector<std::string> termsOf(const QString& set)
{
    std::vector<std::string> terms;
    for (const QString& term : set.split('\\'))
        terms.push_back(term.toStdString());
    return terms;
}

} // namespace

class TestDcmTexts : public QObject
{
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void controlCharacters_data();
    void controlCharacters();
    void readerOfADataSet();
};

void TestDcmTexts::decodes_data()
{
    QTest::addColumn<QString>("set");         // Specific Character Set, its values joined by backslashes
    QTest::addColumn<std::string>("value");   // bytes as stored
    QTest::addColumn<bool>("personName");
    QTest::addColumn<QString>("text");        // "<none>": not readable
    QTest::addColumn<bool>("invalid");

    QTest::newRow("JIS X 0208, three groups")
        << "\\ISO 2022 IR 87"
        << "Yamada^Tarou=" + kJisX0208 + ";3ED" + kAscii + "^" + kJisX0208 + "B@O:" + kAscii + "=" + kJisX0208
               + "$d$^$@" + kAscii + "^" + kJisX0208 + "$?$m$&" + kAscii
        << true << "Yamada^Tarou=山田^太郎=やまだ^たろう" << false;
    // a delimiter returns to the first set even without its escape sequence
    QTest::newRow("JIS X 0201 and 0208")
        << "ISO 2022 IR 13\\ISO 2022 IR 87"
        << "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=" + kJisX0208 + ";3ED" + kRoman + "^" + kJisX0208 + "B@O:" + kRoman
        << true << "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎" << false;
    QTest::newRow("JIS X 0212") << "\\ISO 2022 IR 159" << kEsc + "$(D" + "0!" + kAscii << false << "丂" << false;
    QTest::newRow("KS X 1001")
        << "\\ISO 2022 IR 149"
        << "Hong^Gildong=" + kKsX1001 + "\xfb\xf3^" + kKsX1001 + "\xd1\xce\xd4\xd7=" + kKsX1001 + "\xc8\xab^"
               + kKsX1001 + "\xb1\xe6\xb5\xbf"
        << true << "Hong^Gildong=洪^吉洞=홍^길동" << false;
    QTest::newRow("GB 2312")
        << "\\ISO 2022 IR 58" << "Zhang^XiaoDong=" + kGb2312 + "\xd5\xc5^" + kGb2312 + "\xd0\xa1\xb6\xab="
        << true << "Zhang^XiaoDong=张^小东=" << false;
    QTest::newRow("Latin-1 as the first set of code extensions")
        << "ISO 2022 IR 100" << std::string("M\xfcller") << false << "Müller" << false;
    QTest::newRow("JIS X 0201 alone") << "ISO_IR 13" << std::string("\xd4\xcf\\~") << false << "ﾔﾏ¥‾" << false;
    QTest::newRow("GB18030") << "GB18030" << std::string("\xcd\xf5") << false << "王" << false;
    QTest::newRow("Thai") << "ISO_IR 166" << std::string("\xca\xC1") << false << "สม" << false;

    // bytes invalid in their set: each read as U+FFFD
    QTest::newRow("half a JIS character") << "\\ISO 2022 IR 87" << kJisX0208 + ";3E" << false << "山\uFFFD"
                                          << true;
    QTest::newRow("upper half without a G1 set") << "\\ISO 2022 IR 87" << std::string("Ros\xe9") << false
                                                 << "Ros\uFFFD" << true;
    QTest::newRow("UTF-8 broken") << "ISO_IR 192" << std::string("Ro\xff^Fi\xc3") << true << "Ro\uFFFD^Fi\uFFFD"
                                  << true;
    QTest::newRow("UTF-8 holding U+FFFD") << "ISO_IR 192" << std::string("Ro\xef\xbf\xbd") << false
                                          << "Ro\uFFFD" << false;
    QTest::newRow("GB18030 broken") << "GB18030" << std::string("\xcd") << false << "\uFFFD" << true;

    // nothing read at all
    QTest::newRow("escape to an unknown set") << "\\ISO 2022 IR 87" << kEsc + "$)Z!!" << false << "<none>"
                                              << false;
    QTest::newRow("escape cut short") << "\\ISO 2022 IR 87" << kEsc + "$" << false << "<none>" << false;
    QTest::newRow("escape in a set without code extensions") << "ISO_IR 192" << kJisX0208 + ";3" << false
                                                             << "<none>" << false;
    QTest::newRow("a term nothing knows") << "\\ISO_IR 87" << kJisX0208 + ";3" << false << "<none>" << false;
}

void TestDcmTexts::decodes()
{
    QFETCH(QString, set);
    QFETCH(std::string, value);
    QFETCH(bool, personName);
    QFETCH(QString, text);
    QFETCH(bool, invalid);
    const DcmCharsetDecoder decoder(termsOf(set));
    bool invalidBytes = false;
    const std::optional<std::string> decoded = decoder.decode(value, personName, &invalidBytes);
    QCOMPARE(decoded ? QString::fromStdString(*decoded) : QString("<none>"), text);
    QCOMPARE(invalidBytes, invalid);
}

void TestDcmTexts::controlCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    QTest::newRow("none") << "Müller^Rex" << "Müller^Rex";
    QTest::newRow("bell and backspace") << "Ros\asi^Fi\bdo" << "Rossi^Fido";
    QTest::newRow("between words") << "Beagle\v\"mix\tx\ny\fz\r" << "Beagle \"mix x y z ";
    QTest::newRow("escape, DEL, NUL") << QString("a\x1b" "b\x7f" "c") + QChar(0) + "d" << "abcd";
    QTest::newRow("C1") << "a" + QString(QChar(0x80)) + "b" + QChar(0x9F) + "c" + QChar(0x85) + "d" << "abc d";
    QTest::newRow("letters next to C1") << QString::fromUtf8("\xc2\xa0\xc3\x80\xc2\x9f") << QString::fromUtf8("\xc2\xa0\xc3\x80");
}

void TestDcmTexts::controlCharacters()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    bool removed = false;
    QCOMPARE(QString::fromStdString(DcmTexts::withoutControls(text.toStdString(), &removed)), kept);
    QCOMPARE(removed, text != kept);
}

// A data set's texts through one reader: the set it names, the first group
// of a name that holds one, and what was found wanting.
void TestDcmTexts::readerOfADataSet()
{
    DcmItem item;
    QVERIFY(item.putAndInsertString(DCM_SpecificCharacterSet, "\\ISO 2022 IR 87").good());
    const DcmTexts::TextReader reader(item);
    QCOMPARE(reader.characterSet(), std::string("ISO 2022 IR 87"));
    DcmTexts::TextFlaws flaws;
    const std::string ideographic = "=" + kJisX0208 + ";3ED" + kAscii + "^" + kJisX0208 + "B@O:" + kAscii;
    QCOMPARE(QString::fromStdString(reader.personName(ideographic, &flaws)), QString("山田^太郎"));
    QVERIFY(!flaws.unreadable && !flaws.invalidBytes && !flaws.controls);
    QCOMPARE(QString::fromStdString(reader.personNameGroups(ideographic)), QString("=山田^太郎"));
    QCOMPARE(QString::fromStdString(reader.text("Ros\asi", &flaws)), QString("Rossi"));
    QVERIFY(flaws.controls);
    // a group that can't be read leaves the others
    DcmTexts::TextFlaws unknown;
    const std::string twoGroups = "Rossi^Fido=" + kEsc + "$)Z!!";
    QCOMPARE(QString::fromStdString(reader.personName(twoGroups, &unknown)), QString("Rossi^Fido"));
    QVERIFY(!unknown.unreadable);
    QCOMPARE(QString::fromStdString(reader.personNameGroups(twoGroups)), QString("Rossi^Fido="));
    QCOMPARE(QString::fromStdString(reader.personName("=" + kEsc + "$)Z!!", &unknown)), QString());
    QVERIFY(unknown.unreadable);

    // no set named: bytes beyond ASCII as UTF-8 when they are, else Latin-1
    DcmItem plain;
    const DcmTexts::TextReader legacy(plain);
    QCOMPARE(QString::fromStdString(legacy.text("M\xc3\xbcller")), QString("Müller"));
    QCOMPARE(QString::fromStdString(legacy.text("M\xfcller")), QString("Müller"));
    DcmTexts::TextFlaws escape;
    QCOMPARE(legacy.text(kJisX0208 + ";3" + kAscii, &escape), std::string());
    QVERIFY(escape.unreadable);
}

QTEST_GUILESS_MAIN(TestDcmTexts)
#include "tst_dcmtexts.moc"

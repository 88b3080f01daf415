// Reading DICOM texts in the character sets the standard names, with the
// system's codecs: the examples of the standard's annexes for Japanese,
// Korean and Chinese names, bytes invalid in their set, escape sequences to
// sets nothing here reads (the letters around them kept), and control
// characters left out.
#include <QtTest>

#include "dcmcharsets.h"
#include "dcmtexts.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcvrobow.h"

Q_DECLARE_METATYPE(std::string)

namespace {

const std::string kEsc = "\x1b";
const std::string kJisX0208 = kEsc + "$B";
const std::string kAscii = kEsc + "(B";
const std::string kRoman = kEsc + "(J";
const std::string kKsX1001 = kEsc + "$)C";
const std::string kGb2312 = kEsc + "$)A";
const std::string kUnknownG0 = kEsc + "$Z"; // a multi-byte set in G0 that nothing here reads
const std::string kUnknownG1 = kEsc + "$)Z";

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
    void textsSentAsUnknownOrBinary();
};

void TestDcmTexts::decodes_data()
{
    QTest::addColumn<QString>("set");         // Specific Character Set, its values joined by backslashes
    QTest::addColumn<std::string>("value");   // bytes as stored
    QTest::addColumn<bool>("personName");
    QTest::addColumn<QString>("text");        // "<none>": not readable
    QTest::addColumn<bool>("invalid");
    QTest::addColumn<QString>("unread");      // escape sequences of the sets not read, in order

    QTest::newRow("JIS X 0208, three groups")
        << "\\ISO 2022 IR 87"
        << "Yamada^Tarou=" + kJisX0208 + ";3ED" + kAscii + "^" + kJisX0208 + "B@O:" + kAscii + "=" + kJisX0208
               + "$d$^$@" + kAscii + "^" + kJisX0208 + "$?$m$&" + kAscii
        << true << "Yamada^Tarou=山田^太郎=やまだ^たろう" << false << "";
    // a delimiter returns to the first set even without its escape sequence
    QTest::newRow("JIS X 0201 and 0208")
        << "ISO 2022 IR 13\\ISO 2022 IR 87"
        << "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=" + kJisX0208 + ";3ED" + kRoman + "^" + kJisX0208 + "B@O:" + kRoman
        << true << "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎" << false << "";
    QTest::newRow("JIS X 0212") << "\\ISO 2022 IR 159" << kEsc + "$(D" + "0!" + kAscii << false << "丂" << false << "";
    QTest::newRow("KS X 1001")
        << "\\ISO 2022 IR 149"
        << "Hong^Gildong=" + kKsX1001 + "\xfb\xf3^" + kKsX1001 + "\xd1\xce\xd4\xd7=" + kKsX1001 + "\xc8\xab^"
               + kKsX1001 + "\xb1\xe6\xb5\xbf"
        << true << "Hong^Gildong=洪^吉洞=홍^길동" << false << "";
    QTest::newRow("GB 2312")
        << "\\ISO 2022 IR 58" << "Zhang^XiaoDong=" + kGb2312 + "\xd5\xc5^" + kGb2312 + "\xd0\xa1\xb6\xab="
        << true << "Zhang^XiaoDong=张^小东=" << false << "";
    QTest::newRow("Latin-1 as the first set of code extensions")
        << "ISO 2022 IR 100" << std::string("M\xfcller") << false << "Müller" << false << "";
    QTest::newRow("JIS X 0201 alone") << "ISO_IR 13" << std::string("\xd4\xcf\\~") << false << "ﾔﾏ¥‾" << false << "";
    QTest::newRow("GB18030") << "GB18030" << std::string("\xcd\xf5") << false << "王" << false << "";
    QTest::newRow("Thai") << "ISO_IR 166" << std::string("\xca\xC1") << false << "สม" << false << "";

    // bytes invalid in their set: each read as U+FFFD
    QTest::newRow("half a JIS character") << "\\ISO 2022 IR 87" << kJisX0208 + ";3E" << false << "山\uFFFD"
                                          << true << "";
    QTest::newRow("upper half without a G1 set") << "\\ISO 2022 IR 87" << std::string("Ros\xe9") << false
                                                 << "Ros\uFFFD" << true << "";
    QTest::newRow("UTF-8 broken") << "ISO_IR 192" << std::string("Ro\xff^Fi\xc3") << true << "Ro\uFFFD^Fi\uFFFD"
                                  << true << "";
    QTest::newRow("UTF-8 holding U+FFFD") << "ISO_IR 192" << std::string("Ro\xef\xbf\xbd") << false
                                          << "Ro\uFFFD" << false << "";
    QTest::newRow("GB18030 broken") << "GB18030" << std::string("\xcd") << false << "\uFFFD" << true << "";

    // an escape sequence to a set nothing here reads: its bytes, up to the
    // next escape sequence or line break, read as one U+FFFD; the letters
    // around are kept
    QTest::newRow("unknown set in G0, the whole value") << "\\ISO 2022 IR 87" << kUnknownG0 + "!!" << false
                                                        << "\uFFFD" << false << "ESC $ Z";
    QTest::newRow("unknown set in G0 between ASCII")
        << "\\ISO 2022 IR 87" << "Ros" + kUnknownG0 + "!#\"%" + kAscii + "si^Fido" << true << "Ros\uFFFDsi^Fido"
        << false << "ESC $ Z";
    QTest::newRow("unknown set after JIS X 0208")
        << "\\ISO 2022 IR 87" << "Yamada^Tarou=" + kJisX0208 + ";3" + kUnknownG0 + "!!" + kAscii + "^" + kJisX0208
               + "B@O:" + kAscii
        << true << "Yamada^Tarou=山\uFFFD^太郎" << false << "ESC $ Z";
    QTest::newRow("two stretches, one U+FFFD each")
        << "\\ISO 2022 IR 87" << kUnknownG0 + "!!" + kAscii + "a" + kUnknownG0 + "##" << false << "\uFFFDa\uFFFD"
        << false << "ESC $ Z";
    QTest::newRow("designated, then nothing in it") << "\\ISO 2022 IR 87" << "Ros" + kUnknownG0 + kAscii + "si"
                                                    << false << "Rossi" << false << "";
    QTest::newRow("a line break returns to the first set")
        << "\\ISO 2022 IR 87" << kUnknownG0 + "!!\r\nab" << false << "\uFFFD\r\nab" << false << "ESC $ Z";
    QTest::newRow("unknown set in G1, ASCII in G0")
        << "\\ISO 2022 IR 87" << "Ros" + kUnknownG1 + "\xa1\xa2si" << false << "Ros\uFFFDsi" << false
        << "ESC $ ) Z";
    QTest::newRow("escape cut short") << "\\ISO 2022 IR 87" << "Ros" + kEsc + "$" << false << "Ros" << false
                                      << "";
    QTest::newRow("escape cut short, bytes after") << "\\ISO 2022 IR 87" << kEsc + "$" + "\x7f!!" << false
                                                   << "\x7f\uFFFD" << false << "ESC $";
    // without code extensions only ASCII, which every such set holds below
    // 0x80, is read after an escape sequence
    QTest::newRow("ASCII designated in Latin-1") << "ISO_IR 100" << "M\xfcller^" + kAscii + "Bello" << true
                                                 << "Müller^Bello" << false << "";
    QTest::newRow("ASCII designated in UTF-8") << "ISO_IR 192" << kAscii + "M\xc3\xbcller" << false << "Müller"
                                               << false << "";
    QTest::newRow("ASCII designated in JIS X 0201") << "ISO_IR 13" << "\xd4" + kAscii + "~" << false << "ﾔ~" << false
                                                    << "";
    QTest::newRow("unknown set in Latin-1")
        << "ISO_IR 100" << "M\xfcller^" + kUnknownG0 + "!!" + kAscii + "Bello" << true << "Müller^\uFFFDBello"
        << false << "ESC $ Z";
    QTest::newRow("JIS X 0208 in UTF-8") << "ISO_IR 192" << "Ros" + kJisX0208 + ";3" << false << "Ros\uFFFD" << false
                                         << "ESC $ B";
    // (such a set has no halves to keep apart: all up to the next escape
    // sequence or line break is unread)
    QTest::newRow("unknown set in Latin-1, bytes of both halves") << "ISO_IR 100" << kUnknownG1 + "\xe9t\xe9" << false
                                                                  << "\uFFFD" << false << "ESC $ ) Z";

    // nothing read at all
    QTest::newRow("a term nothing knows") << "\\ISO_IR 87" << kJisX0208 + ";3" << false << "<none>" << false << "";
}

void TestDcmTexts::decodes()
{
    QFETCH(QString, set);
    QFETCH(std::string, value);
    QFETCH(bool, personName);
    QFETCH(QString, text);
    QFETCH(bool, invalid);
    QFETCH(QString, unread);
    const DcmCharsetDecoder decoder(termsOf(set));
    const std::optional<DcmCharsetDecoder::Decoded> decoded = decoder.decode(value, personName);
    QCOMPARE(decoded ? QString::fromStdString(decoded->text) : QString("<none>"), text);
    DcmCharsetDecoder::Flaws flaws;
    if (decoded)
        for (const DcmCharsetDecoder::Flaws& group : decoded->flaws)
            flaws.add(group);
    QCOMPARE(flaws.invalidBytes, invalid);
    QCOMPARE(QString::fromStdString(DcmTexts::joined(flaws.unreadSets)), unread);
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
    // a group nothing of which is read (only a set not read here) is
    // unreadable, and leaves the others
    DcmTexts::TextFlaws unknown;
    const std::string twoGroups = "Rossi^Fido=" + kUnknownG0 + "!!";
    QCOMPARE(QString::fromStdString(reader.personName(twoGroups, &unknown)), QString("Rossi^Fido"));
    QVERIFY(!unknown.unreadable && unknown.unreadSets.empty());
    QCOMPARE(QString::fromStdString(reader.personNameGroups(twoGroups)), QString("Rossi^Fido="));
    const std::string unreadFirst = kUnknownG0 + "!!" + kAscii + "^" + kUnknownG0 + "##" + kAscii + "=" + kJisX0208
        + ";3ED" + kAscii;
    QCOMPARE(QString::fromStdString(reader.personName(unreadFirst, &unknown)), QString("山田"));
    QVERIFY(!unknown.unreadable && unknown.unreadSets.empty());
    // a name nothing of which is read is left empty, naming the escape sequence
    QCOMPARE(reader.personName("=" + kUnknownG0 + "!!", &unknown), std::string());
    QVERIFY(unknown.unreadable);
    QCOMPARE(unknown.unreadSets, std::vector<std::string>{"ESC $ Z"});
    // one with letters read keeps them
    DcmTexts::TextFlaws part;
    QCOMPARE(QString::fromStdString(reader.personName("Rossi^" + kUnknownG0 + "!!", &part)), QString("Rossi^\uFFFD"));
    QVERIFY(!part.unreadable);
    QCOMPARE(part.unreadSets, std::vector<std::string>{"ESC $ Z"});
    QCOMPARE(reader.text(kUnknownG0 + "!!", &part), std::string());
    QVERIFY(part.unreadable);

    // no set named: bytes beyond ASCII as UTF-8 when they are, else Latin-1
    DcmItem plain;
    const DcmTexts::TextReader legacy(plain);
    QCOMPARE(QString::fromStdString(legacy.text("M\xc3\xbcller")), QString("Müller"));
    QCOMPARE(QString::fromStdString(legacy.text("M\xfcller")), QString("Müller"));
    DcmTexts::TextFlaws escape;
    QCOMPARE(QString::fromStdString(legacy.text("M\xfcller " + kJisX0208 + ";3" + kAscii + "Rex", &escape)),
             QString("Müller \uFFFDRex"));
    QVERIFY(!escape.unreadable);
    QCOMPARE(escape.unreadSets, std::vector<std::string>{"ESC $ B"});
    // composed whatever the set: UTF-8 with its last letter cut short reads
    // as in a UTF-8 data set, the cut letter as U+FFFD and said; a lone
    // byte at the end is Latin-1 still
    DcmItem defaultSet;
    QVERIFY(defaultSet.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 6").good());
    DcmItem utf8Set;
    QVERIFY(utf8Set.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192").good());
    for (DcmItem* item : {&plain, &defaultSet, &utf8Set}) {
        const DcmTexts::TextReader reader(*item);
        const QString set = QString::fromStdString(reader.characterSet());
        DcmTexts::TextFlaws cut;
        QCOMPARE(QString::fromStdString(reader.personName("Novak^Ze\xcc\x81\xc3", &cut)), QString("Novak^Zé\uFFFD"));
        QVERIFY2(cut.invalidBytes && !cut.unreadable, qPrintable(set));
        DcmTexts::TextFlaws whole;
        QCOMPARE(QString::fromStdString(reader.text("Zoe\xcc\x81", &whole)), QString("Zoé"));
        QVERIFY2(!whole.invalidBytes, qPrintable(set));
    }
    DcmTexts::TextFlaws lone;
    QCOMPARE(QString::fromStdString(legacy.text("JO\xc3", &lone)), QString("JOÃ"));
    QVERIFY(!lone.invalidBytes);

    // a set no one knows: only plain ASCII is read, after ESC ( B too
    DcmItem unknownSet;
    QVERIFY(unknownSet.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 87").good());
    const DcmTexts::TextReader guess(unknownSet);
    DcmTexts::TextFlaws ascii;
    QCOMPARE(guess.personName(kAscii + "Rossi^Fido=" + kJisX0208 + ";3" + kAscii, &ascii), std::string("Rossi^Fido"));
    QVERIFY(!ascii.unreadable && ascii.unreadSets.empty());
    QCOMPARE(guess.personName("Rossi^" + kUnknownG0 + "!!", &ascii), std::string());
    QVERIFY(ascii.unreadable);
    DcmTexts::TextFlaws latin;
    QCOMPARE(guess.personName("Ross\xe9^Fido", &latin), std::string());
    QVERIFY(latin.unreadable);
}

// A text sent as UN is read by its tag's dictionary VR, never as DCMTK's
// hex print of its bytes; one in a binary VR holds no text.
void TestDcmTexts::textsSentAsUnknownOrBinary()
{
    DcmItem item;
    auto put = [&item](const DcmTagKey& key, DcmEVR vr, const std::string& bytes) {
        auto* element = new DcmOtherByteOtherWord(DcmTag(key, vr));
        QVERIFY(element->putUint8Array(reinterpret_cast<const Uint8*>(bytes.data()), Uint32(bytes.size())).good());
        QVERIFY(item.insert(element, true).good());
    };
    put(DCM_PatientName, EVR_UN, "Novak^Charlie 4");
    put(DCM_PatientID, EVR_OB, "H004");
    put(DCM_StudyDate, EVR_UN, "20240115");
    // (padded to an even length with a NUL, which no text keeps)
    QCOMPARE(DcmTexts::TextReader(item).personName(DcmTexts::rawValue(item, DCM_PatientName)),
             std::string("Novak^Charlie 4"));
    QCOMPARE(DcmTexts::rawValue(item, DCM_PatientID), std::string());
    QCOMPARE(DcmTexts::rawValue(item, DCM_StudyDate), std::string("20240115"));
    // a private tag the dictionary does not know stays unread
    put(DcmTagKey(0x0009, 0x1001), EVR_UN, "Vendor");
    QCOMPARE(DcmTexts::rawValue(item, DcmTagKey(0x0009, 0x1001)), std::string());
}

QTEST_GUILESS_MAIN(TestDcmTexts)
#include "tst_dcmtexts.moc"

// The report prints every stored text as typed, in every script the carried
// typeface has, from a system font where it lacks a letter, and as a visible
// mark where no font has one. Run with the system's fonts narrowed to DejaVu
// and to the URW fonts (MALVORANT_TEST_FONTS, see narrowedfonts.h), so both
// the borrowed letter and the mark are seen whatever the machine has.
#include <QtTest>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include "debuglog.h"
#include "ecgrecords.h"
#include "fileecg.h"
#include "narrowedfonts.h"
#include "pdfreport.h"
#include "systemfonts.h"

#include <memory>
#include <vector>

namespace {

constexpr double kPageWidth = 595.276; // A4, points
const QString kMark = QStringLiteral("\uFFFD");

// As the file header holds them: UTF-8, or whatever bytes an older file has.
struct Names {
    QByteArray patient;
    QByteArray ownerFirst;
    QByteArray ownerLast;
    QByteArray extId;
};

// A short recording as the recorder writes it: lead-in, 20 s of baseline,
// trailer; with a bookmark at 4 s and one at 12 s it prints on two pages.
bool writeRecording(const QString& path, const Names& names)
{
    CFileEcg f;
    f.patientName = names.patient.toStdString(); // QByteArray: the bytes as they are
    f.ownerFirstName = names.ownerFirst.toStdString();
    f.ownerLastName = names.ownerLast.toStdString();
    f.extPatientId = names.extId.toStdString();
    f.patientBirthdate = "03.04.2019";
    f.genderCode = 2;
    f.speciesCode = 2;
    f.recordingTime = 1767348000;
    if (!f.createFile(path.toStdString()))
        return false;
    std::vector<EcgFileRecord> records;
    for (int i = 0; i < 2499 + 10000 + 1250; ++i) {
        EcgStreamSample s{};
        deriveLeads(s);
        s.type = i < 2499 || i >= 2499 + 10000 ? ECG_SAMPLE_LEADIN : ECG_SAMPLE;
        records.push_back(fileRecordFromStream(s));
    }
    return f.addData(records.data(), int(records.size())) && f.close();
}

struct Run {
    QByteArray out;
    QByteArray err;
    bool ok = false;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Run r;
    r.ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A word of the page as a text reader finds it, with its box in points from
// the top left.
struct Word {
    QString text;
    QRectF box;
};

std::vector<Word> words(const QString& pdf, int page)
{
    const Run r = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                                     QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
    std::vector<Word> out;
    static const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    auto it = word.globalMatch(QString::fromUtf8(r.out));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString text = m.captured(5);
        text.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
        text.replace(QLatin1String("&quot;"), QLatin1String("\"")).replace(QLatin1String("&amp;"), QLatin1String("&"));
        out.push_back({text, QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                    QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return out;
}

const Word* findWord(const std::vector<Word>& all, const QString& text)
{
    for (const Word& w : all) {
        if (w.text == text)
            return &w;
    }
    return nullptr;
}

// The first page drawn at dpi, as poppler draws it; null when it cannot be.
QImage firstPage(const QString& pdf, int dpi)
{
    QTemporaryDir shots;
    if (!run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                          QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                          QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf,
                                          shots.filePath(QStringLiteral("p"))}).ok)
        return QImage();
    return QImage(shots.filePath(QStringLiteral("p.png")));
}

// Dark pixels of the page inside a box given in points.
int inkIn(const QImage& page, const QRectF& pt)
{
    const double scale = page.width() / kPageWidth;
    const QRect px = QRectF(pt.topLeft() * scale, pt.bottomRight() * scale).toAlignedRect() & page.rect();
    int dark = 0;
    for (int y = px.top(); y <= px.bottom(); ++y) {
        for (int x = px.left(); x <= px.right(); ++x)
            dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
    }
    return dark;
}

quint32 be(const QByteArray& b, qsizetype at, int bytes)
{
    if (at < 0 || at + bytes > b.size())
        return 0;
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The TrueType programs embedded in a report, uncompressed.
QList<QByteArray> embeddedFonts(const QByteArray& pdf)
{
    QList<QByteArray> fonts;
    static const QRegularExpression ref(QStringLiteral("/FontFile2 (\\d+) 0 R"));
    const QString text = QString::fromLatin1(pdf);
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const QByteArray obj = "\n" + it.next().captured(1).toLatin1() + " 0 obj";
        const qsizetype at = pdf.indexOf(obj);
        const qsizetype data = pdf.indexOf("stream\r\n", at);
        const qsizetype end = pdf.indexOf("\nendstream", data);
        const QRegularExpressionMatch length1 =
            QRegularExpression(QStringLiteral("/Length1 (\\d+)")).match(text.mid(at, data - at));
        if (at < 0 || data < 0 || end < 0 || !length1.hasMatch())
            return {};
        QByteArray packed(4, '\0');
        qToBigEndian(length1.captured(1).toUInt(), packed.data());
        fonts << qUncompress(packed + pdf.mid(data + 8, end - data - 8));
    }
    return fonts;
}

// Composite glyphs of a TrueType program with a part it does not hold: such
// a letter prints blank or in part. Each as "glyph>part".
QStringList missingParts(const QByteArray& ttf)
{
    QStringList missing;
    qsizetype glyf = -1, loca = -1, head = -1, maxp = -1;
    for (quint32 i = 0, n = be(ttf, 4, 2); i < n; ++i) {
        const QByteArray tag = ttf.mid(12 + 16 * i, 4);
        const qsizetype offset = be(ttf, 12 + 16 * i + 8, 4);
        if (tag == "glyf")
            glyf = offset;
        else if (tag == "loca")
            loca = offset;
        else if (tag == "head")
            head = offset;
        else if (tag == "maxp")
            maxp = offset;
    }
    if (glyf < 0 || loca < 0 || head < 0 || maxp < 0)
        return {QStringLiteral("no glyph tables")};
    const bool longOffsets = be(ttf, head + 50, 2) == 1;
    const quint32 glyphs = be(ttf, maxp + 4, 2);
    auto range = [&](quint32 gid) {
        return longOffsets ? std::make_pair(be(ttf, loca + 4 * gid, 4), be(ttf, loca + 4 * gid + 4, 4))
                           : std::make_pair(2 * be(ttf, loca + 2 * gid, 2), 2 * be(ttf, loca + 2 * gid + 2, 2));
    };
    for (quint32 gid = 0; gid < glyphs; ++gid) {
        const auto [from, to] = range(gid);
        if (to < from + 10 || be(ttf, glyf + from, 2) != 0xFFFF)
            continue;
        qsizetype at = glyf + from + 10;
        quint32 flags = 0;
        do {
            flags = be(ttf, at, 2);
            const quint32 part = be(ttf, at + 2, 2);
            at += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
            const auto [partFrom, partTo] = range(part);
            if (part >= glyphs || partTo <= partFrom)
                missing << QStringLiteral("%1>%2").arg(gid).arg(part);
        } while ((flags & 0x20) && at < glyf + to);
    }
    return missing;
}

} // namespace

class TestReportLetters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void namesAsTyped_data();
    void namesAsTyped();
    void lettersNoFontHas_data();
    void lettersNoFontHas();
    void widthsOfTheDrawnGlyphs();
    void compositeLettersWhole();

private:
    // Writes the report; empty when it failed.
    QString report(const QString& name, const Names& names, const QString& institution = QStringLiteral("Tierklinik"));

    std::unique_ptr<NarrowedFonts> m_fonts;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CDebugLog> m_log;
};

void TestReportLetters::initTestCase()
{
    // Before anything asks the system for a font.
    m_fonts = std::make_unique<NarrowedFonts>();
    QVERIFY2(m_fonts->isValid(), qPrintable(m_fonts->error()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = std::make_unique<CDebugLog>(1, false, m_dir->path().toStdString(), "testlog");
    g_pDebugLog = m_log.get();
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
             "poppler-utils are not installed (tools/install-deps installs them)");
}

void TestReportLetters::cleanupTestCase()
{
    g_pDebugLog = nullptr;
    m_log.reset();
}

QString TestReportLetters::report(const QString& name, const Names& names, const QString& institution)
{
    PdfReportRequest r;
    r.recordingPath = m_dir->filePath(name + QStringLiteral(".ecg"));
    if (!writeRecording(r.recordingPath, names))
        return {};
    r.speed = 25;
    r.gain = 10;
    r.displayMode = 0;
    r.bookmarks = {2000, 6000};
    r.texts = CPdfReport::textsForInstitution(institution);
    r.outputPath = m_dir->filePath(name + QStringLiteral(".pdf"));
    const PdfReportResult res = CPdfReport::write(r);
    if (!res.ok || res.pages != 2) {
        qWarning() << "report failed:" << res.error << res.pages;
        return {};
    }
    return r.outputPath;
}

void TestReportLetters::namesAsTyped_data()
{
    QTest::addColumn<QString>("institution");
    QTest::addColumn<QString>("patient");
    QTest::addColumn<QString>("ownerFirst");
    QTest::addColumn<QString>("ownerLast");
    QTest::addColumn<QString>("extId");
    QTest::newRow("Latin with accents") << "Dyrlæge Ørsted, Łódź" << "Œdipe Ådalen" << "Élodie"
                                        << "Żółć-Lefèvre" << "ÆØÅ-æøå-œ 42";
    QTest::newRow("Greek") << "Κτηνιατρείο Αθηνών" << "Άρης" << "Νίκος" << "Παπαδόπουλος" << "ΑΒ-77";
    QTest::newRow("Cyrillic") << "Ветклиника «Дружок»" << "Барсик" << "Ирина" << "Щукина-Петрова" << "№ 17-Ё";
    QTest::newRow("scripts mixed") << "Ørsted & Ådalen" << "Мурка Αστέρι" << "Œdipe" << "Lefèvre-Żółć"
                                   << "Я-Ω-ß";
}

void TestReportLetters::namesAsTyped()
{
    QFETCH(QString, institution);
    QFETCH(QString, patient);
    QFETCH(QString, ownerFirst);
    QFETCH(QString, ownerLast);
    QFETCH(QString, extId);
    const QString pdf = report(QStringLiteral("names_") + QString::number(QTest::currentDataTag()[0]),
                               {patient.toUtf8(), ownerFirst.toUtf8(), ownerLast.toUtf8(), extId.toUtf8()},
                               institution);
    QVERIFY(!pdf.isEmpty());

    const Run text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.ok);
    // A text map the reader takes without complaint.
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    const QString all = QString::fromUtf8(text.out);
    const QString owner = ownerFirst + QLatin1Char(' ') + ownerLast;
    const QString footer = patient + QStringLiteral(", ") + owner;
    QVERIFY2(all.contains(institution), qPrintable(all));
    QVERIFY2(all.contains(patient), qPrintable(all));
    // The owner block and the footer of both pages.
    QCOMPARE(all.count(owner), 3);
    QCOMPARE(all.count(footer), 2);
    QCOMPARE(all.count(extId), 2);
    QVERIFY2(!all.contains(QLatin1Char('?')) && !all.contains(kMark), qPrintable(all));

    // Every letter drawn from the embedded carried typeface, nothing else.
    const Run fonts = run(QStringLiteral("pdffonts"), {pdf});
    QVERIFY(fonts.ok);
    const QStringList rows = QString::fromUtf8(fonts.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows[0].contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+LiberationSans\\s+CID TrueType\\s+"
                                                                "Identity-H\\s+yes\\s+yes\\s+yes"))),
             qPrintable(rows[0]));

    // The letters are on the page, where the reader finds them.
    const QImage page = firstPage(pdf, 150);
    QVERIFY(!page.isNull());
    const std::vector<Word> found = words(pdf, 1);
    for (const QString& w : ownerLast.split(QLatin1Char(' '))) {
        const Word* at = findWord(found, w);
        QVERIFY2(at, qPrintable(w));
        QVERIFY2(inkIn(page, at->box) > 10 * w.size(), qPrintable(w));
    }
}

void TestReportLetters::lettersNoFontHas_data()
{
    QTest::addColumn<QByteArray>("typed"); // the header's bytes
    QTest::addColumn<QString>("printed");  // kMark for each letter no font has
    QTest::addColumn<bool>("visibleMark");
    // Never assigned to a letter, so no font has a glyph for it.
    QTest::newRow("noncharacter") << QStringLiteral("\uFDD0").toUtf8() << kMark << true;
    QTest::newRow("noncharacters in a name") << QStringLiteral("Rex\uFDD0\uFDEF").toUtf8() << "Rex" + kMark + kMark
                                             << false;
    // Beyond the plane the PDF library addresses: one mark, not two halves.
    QTest::newRow("outside the basic plane") << QString::fromUcs4(U"\U0001F415").toUtf8() << kMark << true;
    // A byte that is no UTF-8 (an older file's Latin-1 letter).
    QTest::newRow("not UTF-8") << QByteArray("M\xFCller") << "M" + kMark + "ller" << false;
    // The replacement character is shown as the same mark.
    QTest::newRow("replacement character") << kMark.toUtf8() << kMark << true;
    // Letters composed from combining accents print composed; control
    // characters print as blanks, breaking nothing.
    QTest::newRow("combining accents") << QStringLiteral("Lefe\u0300vre").toUtf8() << "Lefèvre" << false;
    QTest::newRow("control characters") << QStringLiteral("Ma\tx\x1bPe\u0085ter").toUtf8() << "Ma x Pe ter" << false;
}

void TestReportLetters::lettersNoFontHas()
{
    QFETCH(QByteArray, typed);
    QFETCH(QString, printed);
    QFETCH(bool, visibleMark);
    const QString pdf = report(QStringLiteral("nofont_") + QString::number(qHash(QTest::currentDataTag())),
                               {"Rex", "Anna", typed, "X-1"});
    QVERIFY(!pdf.isEmpty());
    const Run text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.ok);
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    const QString all = QString::fromUtf8(text.out);
    QVERIFY2(all.contains(QStringLiteral("Anna ") + printed), qPrintable(all));
    QCOMPARE(all.count(QStringLiteral("Rex, Anna ") + printed), 2);
    if (!visibleMark)
        return;
    // The mark stands alone as a word: the page shows something there.
    const std::vector<Word> found = words(pdf, 1);
    const Word* mark = findWord(found, kMark);
    QVERIFY(mark);
    const QImage page = firstPage(pdf, 300);
    QVERIFY(!page.isNull());
    QVERIFY2(inkIn(page, mark->box) > 40, qPrintable(QString::number(inkIn(page, mark->box))));
    // As wide as it is drawn: the blank after "Anna" keeps its room.
    const Word* anna = findWord(found, QStringLiteral("Anna"));
    QVERIFY(anna);
    QVERIFY(mark->box.left() > anna->box.right() + 1);
}

void TestReportLetters::widthsOfTheDrawnGlyphs()
{
    // Armenian is not in the carried typeface; DejaVu Sans has it, the URW
    // fonts don't.
    const QString armenian = QStringLiteral("Արամյան");
    platform::SystemFonts system;
    const bool borrowed = !system.trueTypeFontsCovering(U'\u0531').empty();
    if (m_fonts->isNarrowed())
        QCOMPARE(borrowed, m_fonts->name() == QLatin1String("dejavu"));

    // Right-aligned texts end at the right margin, a cut text before the
    // patient block: widths are those of the glyphs drawn, whichever font
    // draws them.
    const QString extId = QStringLiteral("Ω-Жё-Ł ") + armenian + QStringLiteral(" \uFDD0");
    const QString institution = QString(300, QChar(0x0416)) + armenian;
    const QString pdf = report(QStringLiteral("widths"),
                               {QByteArray("Œdipe"), QByteArray("Ирина"), armenian.toUtf8(), extId.toUtf8()}, institution);
    QVERIFY(!pdf.isEmpty());
    const Run text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.ok && text.err.isEmpty(), text.err.constData());
    const QString all = QString::fromUtf8(text.out);
    const QString armenianPrinted = borrowed ? armenian : QString(armenian.size(), kMark.at(0));
    QVERIFY2(all.contains(QStringLiteral("Ирина ") + armenianPrinted), qPrintable(all));

    const Run fonts = run(QStringLiteral("pdffonts"), {pdf});
    const QString fontList = QString::fromUtf8(fonts.out);
    QVERIFY2(fontList.contains(QRegularExpression(QStringLiteral("\\+DejaVuSans\\b"))) == borrowed, qPrintable(fontList));
    for (const QString& row : fontList.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2))
        QVERIFY2(row.contains(QRegularExpression(QStringLiteral("\\s+yes\\s+yes\\s+yes\\s+\\d+\\s+\\d+$"))),
                 qPrintable(row)); // embedded, a subset, with a text map

    for (int page = 1; page <= 2; ++page) {
        const std::vector<Word> found = words(pdf, page);
        // The footer's external id, right-aligned at the margin, ends in the mark.
        const Word* mark = nullptr;
        for (const Word& w : found) {
            if (w.text == kMark && w.box.top() > 780)
                mark = &w;
        }
        QVERIFY(mark);
        QVERIFY2(std::abs(mark->box.right() - (kPageWidth - 50)) < 0.3, qPrintable(QString::number(mark->box.right())));
        if (page == 1) {
            // "Birthdate: ..." ends at the margin too.
            const Word* birth = findWord(found, QStringLiteral("03.04.2019"));
            QVERIFY(birth);
            QVERIFY2(std::abs(birth->box.right() - (kPageWidth - 50)) < 0.3, qPrintable(QString::number(birth->box.right())));
            // The long name is cut with an ellipsis before the patient block.
            for (const Word& w : found) {
                if (w.text.startsWith(QChar(0x0416))) {
                    QVERIFY2(w.text.endsWith(QChar(0x2026)), qPrintable(w.text));
                    QVERIFY2(w.box.right() <= 50 + 290 + 0.3, qPrintable(QString::number(w.box.right())));
                    QVERIFY2(w.box.right() > 50 + 290 - 15, qPrintable(QString::number(w.box.right())));
                }
            }
        }
    }
}

void TestReportLetters::compositeLettersWhole()
{
    // Letters built of other glyphs: in the carried typeface one level deep
    // (Å, Ǆ), in DejaVu Sans, where it lends them, two levels (Canadian
    // syllabics ᐂ ᐄ, Arabic أ). Every part of each is in the embedded subset.
    const QString letters = QStringLiteral("ÅǄ ᐂᐄ أ");
    const QString pdf = report(QStringLiteral("composites"),
                               {"Rex", "Anna", letters.toUtf8(), "X-1"});
    QVERIFY(!pdf.isEmpty());
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> fonts = embeddedFonts(f.readAll());
    QVERIFY(!fonts.isEmpty());
    platform::SystemFonts system;
    const bool borrowed = !system.trueTypeFontsCovering(U'\u1402').empty();
    QCOMPARE(fonts.size(), borrowed ? 2 : 1);
    for (const QByteArray& font : fonts) {
        QVERIFY(font.size() > 1000);
        const QStringList missing = missingParts(font);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
    }
    const QString text = QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out);
    QVERIFY2(text.contains(borrowed ? QStringLiteral("Anna ÅǄ ᐂᐄ") : QStringLiteral("Anna ÅǄ ") + kMark + kMark),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(TestReportLetters)
#include "tst_reportletters.moc"

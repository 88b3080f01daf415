// The nesting bound: the structure scan follows data sets as DCMTK's reader
// does (compared with DCMTK itself on generated and mutated data sets), and
// a file nested deeper than the program reads is refused before DCMTK
// parses it, in every encoding, deflated included.
#include <QtTest>
#include <QFile>
#include <QTemporaryDir>

#include "dcetesthelpers.h"
#include "dcmboundedread.h"
#include "dcmerrors.h"
#include "dcmfile.h"
#include "dcmnesting.h"
#include "dcmpduscan.h"
#include "debuglog.h"
#include "nestedobjects.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <memory>
#include <algorithm>
#include <random>

using namespace dcetest;
using nested::Encoding;
using nested::kUndefined;
using nested::Writer;

namespace {

using Bytes = std::vector<unsigned char>;

// How deep DCMTK's own reading of a data set went (sequences of items only).
int dcmtkDepth(DcmItem* item, int level = 0)
{
    int deepest = level;
    for (unsigned long i = 0; item && i < item->card(); ++i) {
        DcmElement* e = item->getElement(i);
        if (e && e->ident() == EVR_SQ) {
            auto* sq = static_cast<DcmSequenceOfItems*>(e);
            deepest = std::max(deepest, level + 1);
            for (unsigned long k = 0; k < sq->card(); ++k)
                deepest = std::max(deepest, dcmtkDepth(sq->getItem(k), level + 1));
        }
    }
    return deepest;
}

// Fed in pieces of random size, as bytes come from a network.
CDcmStructureScan scanInPieces(const Bytes& data, Encoding e, std::mt19937& rng)
{
    CDcmStructureScan scan(e.explicitVr, e.bigEndian);
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t n = std::min<std::size_t>(data.size() - pos, 1 + rng() % 23);
        scan.feed(data.data() + pos, n);
        pos += n;
    }
    scan.finish();
    return scan;
}

// Random data sets of everything the scan follows; expected is the depth
// counting encapsulated pixel data as a level, expectedSq without it.
struct Generator
{
    std::mt19937& rng;
    int expected = 0;
    int expectedSq = 0;

    int pick(int n) { return int(rng() % unsigned(n)); }

    // Elements by tag: DCMTK keeps only the first of two with one tag, and
    // learns a private creator only where it comes in tag order.
    using Pieces = std::vector<std::pair<std::uint32_t, Bytes>>;

    Bytes dataset(Encoding e, int level, int sqLevel)
    {
        Pieces pieces;
        const int count = pick(4);
        for (int i = 0; i < count; ++i)
            element(pieces, e, level, sqLevel, i);
        std::sort(pieces.begin(), pieces.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        Bytes out;
        for (const auto& p : pieces)
            out.insert(out.end(), p.second.begin(), p.second.end());
        return out;
    }

    Bytes items(Encoding e, int level, int sqLevel, bool definedItems)
    {
        Writer w(e);
        const int count = pick(3);
        for (int i = 0; i < count; ++i) {
            const Bytes content = dataset(e, level, sqLevel);
            if (definedItems) {
                w.item(std::uint32_t(content.size()));
                w.raw(content);
            } else {
                w.item(kUndefined);
                w.raw(content);
                w.itemEnd();
            }
        }
        return w.bytes();
    }

    void sequence(Writer& w, Encoding e, Encoding content, unsigned group, unsigned element, const char* vr,
                  int level, int sqLevel, bool defined)
    {
        expected = std::max(expected, level + 1);
        expectedSq = std::max(expectedSq, sqLevel + 1);
        const Bytes body = items(content, level + 1, sqLevel + 1, pick(2) == 0);
        if (defined) {
            w.header(group, element, vr, std::uint32_t(body.size()));
            w.raw(body);
        } else {
            w.header(group, element, vr, kUndefined);
            w.raw(body);
            Writer end(content);
            end.sequenceEnd();
            w.raw(end.bytes());
        }
        (void)e;
    }

    void element(Pieces& pieces, Encoding e, int level, int sqLevel, int k)
    {
        static const unsigned sequences[] = {0xA730, 0xA168, 0x0275, 0x0260};
        Writer w(e);
        std::uint32_t key = 0;
        struct Add
        {
            Pieces& pieces;
            Writer& w;
            std::uint32_t& key;
            ~Add()
            {
                if (!w.bytes().empty())
                    pieces.emplace_back(key, w.bytes());
            }
        } add{pieces, w, key};
        const int kind = level >= 5 ? pick(2) : pick(8);
        switch (kind) {
        case 0:
            key = 0x00100010u + unsigned(k) * 0x10;
            w.text(0x0010, 0x0010 + unsigned(k) * 0x10, "LO", "Rex^" + std::to_string(pick(100)));
            break;
        case 1: {
            // bytes only, also when they look like an item
            Writer v(e);
            v.item(4);
            v.u32(0x01020304);
            key = 0x00111010u + unsigned(k);
            w.header(0x0011, 0x1010 + unsigned(k), e.explicitVr ? "OB" : "UN", std::uint32_t(v.bytes().size()));
            w.raw(v.bytes());
            break;
        }
        case 2:
        case 3:
            key = 0x00400000u | sequences[k];
            sequence(w, e, e, 0x0040, sequences[k], "SQ", level, sqLevel, kind == 2);
            break;
        case 4:
            // UN of undefined length: implicit little endian inside
            key = 0x00111020u + unsigned(k);
            sequence(w, e, Encoding{false, false}, 0x0011, 0x1020 + unsigned(k), "UN", level, sqLevel, false);
            break;
        case 5: {
            // encapsulated pixel data: fragments, one that looks like a data set
            if (k != 0) {
                key = 0x00100020u + unsigned(k);
                w.text(0x0010, 0x0020 + unsigned(k), "LO", "P");
                break;
            }
            key = 0x7FE00010u;
            expected = std::max(expected, level + 1);
            w.header(0x7FE0, 0x0010, "OB", kUndefined);
            Writer f(e);
            f.item(0);
            Writer fake(e);
            fake.header(0x0040, 0xA730, "SQ", kUndefined);
            fake.item(kUndefined);
            f.item(std::uint32_t(fake.bytes().size()));
            f.raw(fake.bytes());
            f.sequenceEnd();
            w.raw(f.bytes());
            break;
        }
        case 6:
        case 7: {
            // a private sequence known to DCMTK's private dictionary by its
            // creator: (0009,"DCMTK_ANONYMIZER",00); the padded creator
            // (0009,"CARDIO-D.R. 1.0",40) is a sequence only while DCMTK trims it
            const bool padded = kind == 7;
            const unsigned block = 0x10 + unsigned(k);
            {
                Writer creator(e);
                creator.text(0x0009, block, "LO", padded ? "CARDIO-D.R. 1.0" : "DCMTK_ANONYMIZER");
                pieces.emplace_back(0x00090000u | block, creator.bytes());
            }
            const unsigned tag = (block << 8) | (padded ? 0x40 : 0x00);
            key = 0x00090000u | tag;
            const bool known = !padded || dcmEnableAutomaticInputDataCorrection.get();
            if (e.explicitVr || known) {
                sequence(w, e, e, 0x0009, tag, "SQ", level, sqLevel, pick(2) == 0);
            } else {
                Writer v(e);
                v.item(0);
                w.header(0x0009, tag, "UN", std::uint32_t(v.bytes().size()));
                w.raw(v.bytes());
            }
            break;
        }
        }
    }
};

} // namespace

class TestDcmNesting : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void scanFollowsDcmtk_data();
    void scanFollowsDcmtk();
    void scanNeverUndercountsMutatedData();
    void constructsDcmtkBendsAreRefused_data();
    void constructsDcmtkBendsAreRefused();
    void deepFileIsRefusedUnparsed_data();
    void deepFileIsRefusedUnparsed();
    void protocolScan_data();
    void protocolScan();
    void depthOfAMessageCutShort();
    void pduLengths_data();
    void pduLengths();
    void dataSetEndingInsideAValue_data();
    void dataSetEndingInsideAValue();

private:
    // DCMTK's reading of a data set in an encoding: its depth, and whether it read it all.
    int dcmtkRead(const Bytes& data, Encoding e, bool* good = nullptr);
    QString makeObject(const QString& name);

    QTemporaryDir m_dir;
    QTemporaryDir m_logDir;
    PydicomMaker m_maker;
    std::unique_ptr<CDebugLog> m_log;
};

void TestDcmNesting::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_logDir.isValid());
    m_log = std::make_unique<CDebugLog>(4, false, m_logDir.path().toStdString(), "malvorantlog");
    g_pDebugLog = m_log.get();
}

void TestDcmNesting::cleanupTestCase()
{
    g_pDebugLog = nullptr;
    m_log.reset();
}

int TestDcmNesting::dcmtkRead(const Bytes& data, Encoding e, bool* good)
{
    const QString path = m_dir.filePath("dataset.bin");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    f.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
    f.close();
    DcmDataset ds;
    const E_TransferSyntax xfer = !e.explicitVr ? EXS_LittleEndianImplicit
        : e.bigEndian                           ? EXS_BigEndianExplicit
                                                : EXS_LittleEndianExplicit;
    const OFCondition cond = ds.loadFile(path.toStdString().c_str(), xfer);
    if (good)
        *good = cond.good();
    return dcmtkDepth(&ds);
}

QString TestDcmNesting::makeObject(const QString& name)
{
    const QString file = m_dir.filePath(name + ".dcm");
    return m_maker.make(file, name);
}

void TestDcmNesting::scanFollowsDcmtk_data()
{
    QTest::addColumn<bool>("explicitVr");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("trimmedCreators"); // DCMTK's automatic input correction
    QTest::newRow("explicit little endian") << true << false << true;
    QTest::newRow("explicit big endian") << true << true << true;
    QTest::newRow("implicit little endian") << false << false << true;
    QTest::newRow("implicit, creators kept as stored") << false << false << false;
}

// Generated data sets of every construct: the scan reads them all, as deep
// as they are, and DCMTK reads them just as deep.
void TestDcmNesting::scanFollowsDcmtk()
{
    QFETCH(bool, explicitVr);
    QFETCH(bool, bigEndian);
    QFETCH(bool, trimmedCreators);
    const bool before = dcmEnableAutomaticInputDataCorrection.get();
    dcmEnableAutomaticInputDataCorrection.set(trimmedCreators);
    const Encoding e{explicitVr, bigEndian};
    std::mt19937 rng(1234 + (explicitVr ? 1 : 0) + (bigEndian ? 2 : 0) + (trimmedCreators ? 4 : 0));
    int deepest = 0;
    for (int round = 0; round < 300; ++round) {
        Generator g{rng};
        const Bytes data = g.dataset(e, 0, 0);
        const CDcmStructureScan scan = scanInPieces(data, e, rng);
        QVERIFY2(scan.state() == CDcmStructureScan::State::Ended,
                 qPrintable(QString("round %1: %2").arg(round).arg(QString::fromStdString(scan.problem()))));
        QCOMPARE(scan.maxDepth(), g.expected);
        bool good = false;
        QCOMPARE(dcmtkRead(data, e, &good), g.expectedSq);
        QVERIFY(good);
        deepest = std::max(deepest, g.expected);
    }
    QVERIFY(deepest >= 5);
    dcmEnableAutomaticInputDataCorrection.set(before);
}

// Data sets with bytes changed at random: wherever the scan lets a data set
// through, DCMTK's reading goes no deeper than the scan counted.
void TestDcmNesting::scanNeverUndercountsMutatedData()
{
    std::mt19937 rng(99);
    int passed = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const Encoding e{rng() % 3 != 0, rng() % 4 == 0};
        Generator g{rng};
        Bytes data = g.dataset(e, 0, 0);
        if (data.empty())
            continue;
        const int changes = 1 + int(rng() % 4);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = rng() % data.size();
            switch (rng() % 4) {
            case 0:
                data[at] = static_cast<unsigned char>(rng());
                break;
            case 1:
                data[at] = 0xFF;
                break;
            case 2: {
                // a delimiter or item tag dropped in
                Writer w(e);
                const unsigned elements[] = {0xE000, 0xE00D, 0xE0DD};
                w.u16(0xFFFE);
                w.u16(elements[rng() % 3]);
                w.u32(rng() % 2 ? 0 : kUndefined);
                data.insert(data.begin() + std::ptrdiff_t(at), w.bytes().begin(), w.bytes().end());
                break;
            }
            default:
                data.resize(at);
                break;
            }
            if (data.empty())
                break;
        }
        const CDcmStructureScan scan = scanInPieces(data, e, rng);
        if (scan.state() == CDcmStructureScan::State::Unreadable) {
            ++refused;
            continue;
        }
        ++passed;
        const int dcmtk = dcmtkRead(data, e);
        QVERIFY2(dcmtk <= scan.maxDepth(),
                 qPrintable(QString("round %1: DCMTK %2 levels, the scan %3").arg(round).arg(dcmtk).arg(scan.maxDepth())));
    }
    // Both ways were taken often enough to mean something.
    QVERIFY(passed > 300);
    QVERIFY(refused > 300);
}

void TestDcmNesting::constructsDcmtkBendsAreRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    const auto bytes = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    {
        // an item of defined length whose sequence runs past it
        Writer inner;
        inner.header(0x0040, 0xA730, "SQ", kUndefined);
        inner.item(kUndefined);
        Writer w;
        w.header(0x0040, 0xA730, "SQ", kUndefined);
        w.item(std::uint32_t(inner.bytes().size()));
        w.raw(inner.bytes());
        w.text(0x0010, 0x0010, "PN", "After^Item");
        w.itemEnd();
        w.sequenceEnd();
        w.itemEnd();
        w.sequenceEnd();
        QTest::newRow("sequence past its item") << bytes(w.bytes());
    }
    {
        // a sequence delimiter where the item's delimiter belongs
        Writer w;
        w.header(0x0040, 0xA730, "SQ", kUndefined);
        w.item(kUndefined);
        w.text(0x0010, 0x0010, "PN", "Rex");
        w.sequenceEnd();
        QTest::newRow("sequence delimiter inside an item") << bytes(w.bytes());
    }
    {
        // an item delimiter where an item belongs
        Writer w;
        w.header(0x0040, 0xA730, "SQ", kUndefined);
        w.itemEnd();
        QTest::newRow("item delimiter inside a sequence") << bytes(w.bytes());
    }
    {
        // an item of defined length longer than its sequence
        Writer w;
        w.header(0x0040, 0xA730, "SQ", 8);
        w.item(10);
        w.text(0x0010, 0x0010, "PN", "Rex");
        QTest::newRow("item past its sequence") << bytes(w.bytes());
    }
}

// Where DCMTK would read on past what a length says, or bends its rules
// for a misplaced delimiter, the scan stops: such data is refused.
void TestDcmNesting::constructsDcmtkBendsAreRefused()
{
    QFETCH(QByteArray, data);
    CDcmStructureScan scan(true, false);
    scan.feed(reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()));
    scan.finish();
    QCOMPARE(int(scan.state()), int(CDcmStructureScan::State::Unreadable));
    QVERIFY(!scan.problem().empty());
}

void TestDcmNesting::deepFileIsRefusedUnparsed_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<bool>("explicitVr"); // of the nest; an explicit data set holds it as UN when false
    QTest::addColumn<bool>("imports");
    QTest::newRow("10,000 levels") << 10000 << false << true << false;
    QTest::newRow("10,000 levels, deflated") << 10000 << true << true << false;
    QTest::newRow("10,000 levels of UN") << 10000 << false << false << false;
    QTest::newRow("just past the bound") << kDcmMaxNesting + 1 << false << true << false;
    QTest::newRow("20 levels") << 20 << false << true << true;
    QTest::newRow("20 levels, deflated") << 20 << true << true << true;
    QTest::newRow("at the bound") << kDcmMaxNesting - 3 << false << true << true;
}

// An ECG that imports, with a private sequence nested in it: past the bound
// it is refused with its depth and leaves no recording; within it the ECG
// imports as before.
void TestDcmNesting::deepFileIsRefusedUnparsed()
{
    QFETCH(int, depth);
    QFETCH(bool, deflated);
    QFETCH(bool, explicitVr);
    QFETCH(bool, imports);
    const QString base = makeObject("no_originality");
    QVERIFY(!base.isEmpty());
    QFile in(base);
    QVERIFY(in.open(QIODevice::ReadOnly));
    Bytes nest;
    if (explicitVr) {
        nest = nested::privateNest(depth);
    } else {
        // UN of undefined length in an explicit data set: DCMTK reads its
        // content as implicit VR, a sequence all the same
        const Bytes inner = nested::privateNest(depth - 1, Encoding{false, false});
        Writer w;
        w.text(0x0011, 0x0010, "LO", "MALVORANT UN");
        w.header(0x0011, 0x1001, "UN", kUndefined);
        Writer content(Encoding{false, false});
        content.item(kUndefined);
        content.raw(inner);
        content.itemEnd();
        content.sequenceEnd();
        w.raw(content.bytes());
        nest = w.bytes();
    }
    const QString path = m_dir.filePath(QString("nested_%1_%2.dcm").arg(depth).arg(deflated));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(nested::withAppended(in.readAll(), nest, deflated));
    out.close();

    const QString ecg = m_dir.filePath(QString("nested_%1_%2.ecg").arg(depth).arg(deflated));
    CDcmFile file;
    const bool ok = file.dicomToEcgConversion(QUrl::fromLocalFile(path), ecg);
    QCOMPARE(ok, imports);
    if (imports) {
        QVERIFY(file.refusalReason.isEmpty());
        QVERIFY(QFile::exists(ecg));
        return;
    }
    QCOMPARE(file.refusalReason, QString("It is nested %1 levels deep; this program reads objects nested at "
                                         "most %2 levels.").arg(depth).arg(kDcmMaxNesting));
    QVERIFY(!QFile::exists(ecg));

    // The load itself says why, with the code the DICOM layer reports.
    DcmDataset ds;
    const DcmBoundedLoad load = dcmLoadBounded(path.toStdString(), ds);
    QCOMPARE(int(load.outcome), int(DcmBoundedLoad::Outcome::TooDeep));
    QCOMPARE(load.depth, depth);
    QCOMPARE(load.code(), int(DCM_ERR_NESTED_TOO_DEEP));
    QCOMPARE(int(dcmResultClass(load.code())), int(DCM_CLASS_CONTENT));
    QCOMPARE(ds.card(), 0ul);
}

namespace {

void bigEndian16(Bytes& out, unsigned v)
{
    out.push_back((v >> 8) & 0xFF);
    out.push_back(v & 0xFF);
}

void bigEndian32(Bytes& out, std::uint32_t v)
{
    bigEndian16(out, v >> 16);
    bigEndian16(out, v & 0xFFFF);
}

// An A-ASSOCIATE-AC accepting presentation context 1 with one transfer syntax.
Bytes associateAc(const std::string& syntax)
{
    Bytes body(68, 0);
    body[1] = 1;
    Bytes item{0x21, 0, 0, 0, 1, 0, 0, 0, 0x40, 0};
    bigEndian16(item, unsigned(syntax.size()));
    item.insert(item.end(), syntax.begin(), syntax.end());
    const std::uint32_t itemLength = std::uint32_t(item.size() - 4);
    item[2] = (itemLength >> 8) & 0xFF;
    item[3] = itemLength & 0xFF;
    body.insert(body.end(), item.begin(), item.end());
    Bytes pdu{0x02, 0};
    bigEndian32(pdu, std::uint32_t(body.size()));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

// P-DATA-TF units of at most 1,000 bytes carrying data on context 1.
Bytes pdata(const Bytes& data, bool command)
{
    Bytes out;
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(1000, data.size() - pos);
        const bool last = pos + n == data.size();
        out.push_back(0x04);
        out.push_back(0);
        bigEndian32(out, std::uint32_t(n + 6));
        bigEndian32(out, std::uint32_t(n + 2));
        out.push_back(1);
        out.push_back((command ? 1 : 0) | (last ? 2 : 0));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    } while (pos < data.size());
    return out;
}

} // namespace

void TestDcmNesting::protocolScan_data()
{
    QTest::addColumn<QString>("syntax"); // accepted for context 1; empty: the command set is nested
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("refused");
    QTest::newRow("command set") << QString() << 500 << true;
    QTest::newRow("explicit little endian") << QString(UID_LittleEndianExplicitTransferSyntax) << 500 << true;
    QTest::newRow("explicit big endian") << QString(UID_BigEndianExplicitTransferSyntax) << 500 << true;
    QTest::newRow("implicit little endian") << QString(UID_LittleEndianImplicitTransferSyntax) << 500 << true;
    QTest::newRow("deflated") << QString(UID_DeflatedExplicitVRLittleEndianTransferSyntax) << 500 << true;
    QTest::newRow("deflated, within the bound")
        << QString(UID_DeflatedExplicitVRLittleEndianTransferSyntax) << 20 << false;
    QTest::newRow("implicit, within the bound") << QString(UID_LittleEndianImplicitTransferSyntax) << 20 << false;
}

// The protocol units of a connection, fed in pieces: a command set or a data
// set nested past the bound, in the transfer syntax its context accepted, is
// refused with its full depth; one within the bound passes.
void TestDcmNesting::protocolScan()
{
    QFETCH(QString, syntax);
    QFETCH(int, depth);
    QFETCH(bool, refused);
    const bool command = syntax.isEmpty();
    const DcmXfer xfer(command ? UID_LittleEndianImplicitTransferSyntax : syntax.toLatin1().constData());
    const Encoding e{!command && xfer.isExplicitVR(), xfer.getByteOrder() == EBO_BigEndian};
    Bytes data = nested::privateNest(depth, e);
    if (!command && xfer.getStreamCompression() == ESC_zlib) {
        const QByteArray packed = nested::rawDeflate(QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size())));
        data.assign(packed.begin(), packed.end());
    }
    Bytes stream = associateAc(command ? UID_LittleEndianImplicitTransferSyntax : syntax.toStdString());
    const Bytes units = pdata(data, command);
    stream.insert(stream.end(), units.begin(), units.end());

    CDcmPduScan scan(nullptr);
    std::mt19937 rng(7);
    std::size_t pos = 0;
    while (pos < stream.size() && !scan.refused()) {
        const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + rng() % 3000);
        scan.read(stream.data() + pos, n);
        pos += n;
    }
    QCOMPARE(scan.refused(), refused);
    if (!refused)
        return;
    // What was read after the refusal is followed to the message's end.
    while (pos < stream.size()) {
        const std::size_t n = std::min<std::size_t>(stream.size() - pos, 4096);
        scan.read(stream.data() + pos, n);
        pos += n;
    }
    QVERIFY(scan.refusedMessageEnded());
    QCOMPARE(scan.refusedDepth(), depth);
    QCOMPARE(scan.refusalReason(), dcmNestingReason(depth));
    // The log names the same depth as the user's reason, not the depth at
    // which the message was first refused.
    QCOMPARE(QString::fromStdString(scan.refusalLog()),
             QString("%1 on presentation context 1: nested %2 levels deep").arg(command ? "command set" : "data set").arg(depth));
}

// A message refused but not followed to its end (the peer went away): the
// reason and the log both give the depth seen as a lower bound.
void TestDcmNesting::depthOfAMessageCutShort()
{
    const Encoding e{true, false};
    Bytes stream = associateAc(UID_LittleEndianExplicitTransferSyntax);
    const Bytes units = pdata(nested::privateNest(5000, e), false);
    stream.insert(stream.end(), units.begin(), units.begin() + std::ptrdiff_t(units.size() / 2));
    CDcmPduScan scan(nullptr);
    scan.read(stream.data(), stream.size());
    QVERIFY(scan.refused());
    QVERIFY(!scan.refusedMessageEnded());
    const int seen = scan.refusedDepth();
    QVERIFY(seen > kDcmMaxNesting && seen < 5000);
    QCOMPARE(scan.refusalReason(), dcmNestingReason(seen, false));
    QCOMPARE(QString::fromStdString(scan.refusalReason()),
             QString("It is nested at least %1 levels deep; this program reads objects nested at most %2 levels.")
                 .arg(seen)
                 .arg(kDcmMaxNesting));
    QCOMPARE(QString::fromStdString(scan.refusalLog()),
             QString("data set on presentation context 1: nested at least %1 levels deep").arg(seen));
}

namespace {

// An A-ASSOCIATE-RQ (as this side writes it) announcing the longest
// P-DATA-TF variable field it takes.
Bytes associateRq(std::uint32_t maxLength)
{
    Bytes body(68, 0);
    body[1] = 1;
    Bytes info{0x50, 0, 0, 8, 0x51, 0, 0, 4};
    bigEndian32(info, maxLength);
    body.insert(body.end(), info.begin(), info.end());
    Bytes pdu{0x01, 0};
    bigEndian32(pdu, std::uint32_t(body.size()));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

} // namespace

void TestDcmNesting::pduLengths_data()
{
    QTest::addColumn<quint32>("announced"); // by this side; 0: nothing written
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<QString>("reason");    // empty: not refused
    QTest::newRow("P-DATA-TF of 0xFFFFFFFF bytes")
        << 16384u << 0x04 << 0xFFFFFFFFu << "It sent a PDU longer than 16384 bytes (4294967295 bytes announced).";
    QTest::newRow("P-DATA-TF at the announced length") << 16384u << 0x04 << 16384u << "";
    QTest::newRow("P-DATA-TF a byte past it")
        << 16384u << 0x04 << 16385u << "It sent a PDU longer than 16384 bytes (16385 bytes announced).";
    QTest::newRow("P-DATA-TF within a longer announced length") << 65536u << 0x04 << 40000u << "";
    QTest::newRow("P-DATA-TF before any announcement")
        << 0u << 0x04 << 0x7FFFFFF0u << "It sent a PDU longer than 16384 bytes (2147483632 bytes announced).";
    QTest::newRow("A-ASSOCIATE-AC of 0xFFFFFFFF bytes")
        << 16384u << 0x02 << 0xFFFFFFFFu << "It sent a PDU longer than 1048576 bytes (4294967295 bytes announced).";
    QTest::newRow("A-ABORT of 0xFFFFFFFF bytes")
        << 16384u << 0x07 << 0xFFFFFFFFu << "It sent a PDU longer than 1048576 bytes (4294967295 bytes announced).";
}

// A unit longer than this side takes is refused on its header, before
// DCMTK would make room for it; the reason and the log say so.
void TestDcmNesting::pduLengths()
{
    QFETCH(quint32, announced);
    QFETCH(int, type);
    QFETCH(quint32, length);
    QFETCH(QString, reason);
    CDcmPduScan scan(nullptr);
    if (announced != 0) {
        const Bytes rq = associateRq(announced);
        scan.written(rq.data(), rq.size());
        QCOMPARE(scan.maxPdataLength(), announced);
        const Bytes ac = associateAc(UID_LittleEndianExplicitTransferSyntax);
        scan.read(ac.data(), ac.size());
    }
    Bytes head{static_cast<unsigned char>(type), 0};
    bigEndian32(head, length);
    scan.read(head.data(), head.size());
    QCOMPARE(scan.refused(), !reason.isEmpty());
    if (reason.isEmpty())
        return;
    QVERIFY(scan.refusedMessageEnded());
    QCOMPARE(QString::fromStdString(scan.refusalReason()), reason);
    QVERIFY2(QString::fromStdString(scan.refusalLog()).startsWith("a PDU longer than "),
             scan.refusalLog().c_str());
    QVERIFY(QString::fromStdString(scan.refusalLog()).contains(QString("of %1 bytes announced").arg(length)));
}

void TestDcmNesting::dataSetEndingInsideAValue_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("refused");
    const auto bytes = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    {
        Writer w;
        w.text(0x0010, 0x0010, "PN", "Rex");
        w.header(0x0009, 0x1010, "OB", 0xE000FFFEu);
        w.raw(Bytes(32, 0x55));
        QTest::newRow("an OB announcing 0xE000FFFE bytes") << bytes(w.bytes()) << true;
    }
    {
        Writer w;
        w.text(0x0010, 0x0010, "PN", "Rex");
        Bytes cut = w.bytes();
        cut.resize(5);
        QTest::newRow("a header cut short") << bytes(cut) << true;
    }
    {
        Writer w;
        w.header(0x0040, 0xA730, "SQ", 200);
        w.item(kUndefined);
        w.text(0x0010, 0x0010, "PN", "Rex");
        w.itemEnd();
        QTest::newRow("a sequence longer than the data set") << bytes(w.bytes()) << true;
    }
    {
        Writer w;
        w.text(0x0010, 0x0010, "PN", "Rex");
        w.header(0x0009, 0x1010, "OB", 4);
        w.u32(0x01020304);
        QTest::newRow("every value whole") << bytes(w.bytes()) << false;
    }
}

// A data set whose lengths reach past its end can't be finished: refused
// when its last fragment has come, before DCMTK makes room for the value.
void TestDcmNesting::dataSetEndingInsideAValue()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, refused);
    Bytes stream = associateAc(UID_LittleEndianExplicitTransferSyntax);
    const Bytes units = pdata(Bytes(data.begin(), data.end()), false);
    stream.insert(stream.end(), units.begin(), units.end());
    CDcmPduScan scan(nullptr);
    scan.read(stream.data(), stream.size());
    QCOMPARE(scan.refused(), refused);
    if (!refused)
        return;
    QCOMPARE(QString::fromStdString(scan.refusalReason()), QString("It is not DICOM data this program can read."));
    QCOMPARE(QString::fromStdString(scan.refusalLog()),
             QString("data set on presentation context 1: it ends inside a value its lengths announce"));
}

QTEST_GUILESS_MAIN(TestDcmNesting)
#include "tst_dcmnesting.moc"

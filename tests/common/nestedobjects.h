// Byte-level DICOM for the nesting tests: data sets DCMTK's writer could not
// make (it recurses as its reader does), in any encoding.
#ifndef MALVORANT_TESTS_NESTEDOBJECTS_H
#define MALVORANT_TESTS_NESTEDOBJECTS_H

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nested {

struct Encoding
{
    bool explicitVr = true;
    bool bigEndian = false;
};

constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

// Appends data elements, items and delimiters in one encoding.
class Writer
{
public:
    explicit Writer(Encoding e = {}) : m_enc(e) {}

    std::vector<unsigned char>& bytes() { return m_out; }

    void u16(unsigned v)
    {
        if (m_enc.bigEndian) {
            m_out.push_back((v >> 8) & 0xFF);
            m_out.push_back(v & 0xFF);
        } else {
            m_out.push_back(v & 0xFF);
            m_out.push_back((v >> 8) & 0xFF);
        }
    }
    void u32(std::uint32_t v)
    {
        if (m_enc.bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // A header: the VR is written in explicit VR only; OB, OW, SQ, UN, UT
    // and unknown upper-case VRs take the 4-byte length.
    void header(unsigned group, unsigned element, const char* vr, std::uint32_t length)
    {
        u16(group);
        u16(element);
        if (!m_enc.explicitVr) {
            u32(length);
            return;
        }
        m_out.push_back(static_cast<unsigned char>(vr[0]));
        m_out.push_back(static_cast<unsigned char>(vr[1]));
        const std::string v(vr, 2);
        const bool extended = v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT" || v == "UC"
            || v == "UR" || v == "OF" || v == "OD" || v == "OL" || v == "ZZ";
        if (extended) {
            u16(0);
            u32(length);
        } else {
            u16(length);
        }
    }
    void text(unsigned group, unsigned element, const char* vr, std::string value)
    {
        if (value.size() % 2)
            value.push_back(' ');
        header(group, element, vr, std::uint32_t(value.size()));
        m_out.insert(m_out.end(), value.begin(), value.end());
    }
    void raw(const std::vector<unsigned char>& b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    void item(std::uint32_t length)
    {
        u16(0xFFFE);
        u16(0xE000);
        u32(length);
    }
    void itemEnd()
    {
        u16(0xFFFE);
        u16(0xE00D);
        u32(0);
    }
    void sequenceEnd()
    {
        u16(0xFFFE);
        u16(0xE0DD);
        u32(0);
    }

private:
    Encoding m_enc;
    std::vector<unsigned char> m_out;
};

// A private sequence (0009,1001) nested depth levels deep, undefined lengths
// throughout, one text at the bottom. Its creator (0009,0010) comes first.
inline std::vector<unsigned char> privateNest(int depth, Encoding e = {})
{
    Writer w(e);
    w.text(0x0009, 0x0010, "LO", "MALVORANT NEST");
    for (int i = 0; i < depth; ++i) {
        w.header(0x0009, 0x1001, e.explicitVr ? "SQ" : "UN", kUndefined);
        w.item(kUndefined);
    }
    w.text(0x0009, 0x1002, "LO", "bottom");
    for (int i = 0; i < depth; ++i) {
        w.itemEnd();
        w.sequenceEnd();
    }
    return w.bytes();
}

inline QByteArray rawDeflate(const QByteArray& in)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(in.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// A Part 10 file (explicit VR little endian, group length first in its meta
// header) with extra appended to its data set; deflated, the meta header
// names the deflated syntax and the data set is compressed.
inline QByteArray withAppended(const QByteArray& file, const std::vector<unsigned char>& extra, bool deflated)
{
    const auto le32 = [&](int at) {
        return quint32(quint8(file[at])) | (quint32(quint8(file[at + 1])) << 8)
            | (quint32(quint8(file[at + 2])) << 16) | (quint32(quint8(file[at + 3])) << 24);
    };
    const int metaEnd = 132 + 12 + int(le32(140));
    QByteArray meta = file.mid(132, metaEnd - 132);
    QByteArray dataset = file.mid(metaEnd);
    dataset.append(reinterpret_cast<const char*>(extra.data()), int(extra.size()));
    if (deflated) {
        // The transfer syntax is re-written, the group length follows it.
        QByteArray rebuilt = meta.left(12);
        int pos = 12;
        while (pos + 8 <= meta.size()) {
            const unsigned element = quint8(meta[pos + 2]) | (quint8(meta[pos + 3]) << 8);
            const char vr[3] = {meta[pos + 4], meta[pos + 5], 0};
            const bool extended = std::string(vr) == "OB" || std::string(vr) == "UN";
            const int header = extended ? 12 : 8;
            const int length = extended ? int(quint8(meta[pos + 8]) | (quint8(meta[pos + 9]) << 8))
                                        : int(quint8(meta[pos + 6]) | (quint8(meta[pos + 7]) << 8));
            if (element == 0x0010) {
                const QByteArray uid("1.2.840.10008.1.2.1.99");
                rebuilt.append(meta.mid(pos, 6));
                rebuilt.append(char(uid.size() & 0xFF)).append(char(uid.size() >> 8));
                rebuilt.append(uid);
            } else {
                rebuilt.append(meta.mid(pos, header + length));
            }
            pos += header + length;
        }
        const quint32 groupLength = quint32(rebuilt.size() - 12);
        for (int i = 0; i < 4; ++i)
            rebuilt[8 + i] = char((groupLength >> (8 * i)) & 0xFF);
        meta = rebuilt;
        dataset = rawDeflate(dataset);
    }
    return file.left(132) + meta + dataset;
}

} // namespace nested

#endif

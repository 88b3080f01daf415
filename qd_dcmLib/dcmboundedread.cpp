#include "dcmboundedread.h"

#include "dcmerrors.h"
#include "dcmnesting.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFile>
#include <QString>

#include <zlib.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

const char* const kNotReadable = "It is not a DICOM file this program can read.";

std::uint16_t le16(const unsigned char* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

// Two letters naming a standard VR.
bool isVrName(const unsigned char* p)
{
    if (!std::isalpha(p[0]) || !std::isalpha(p[1]))
        return false;
    const char name[3] = {char(p[0]), char(p[1]), 0};
    return DcmVR(name).isStandard();
}

// The transfer syntax of a data set without one named, guessed from its
// first tag and VR as DCMTK guesses it.
E_TransferSyntax guessTransferSyntax(const unsigned char* p, std::size_t size)
{
    if (size < 6)
        return EXS_LittleEndianExplicit;
    const Uint16 group = Uint16(p[0] | (p[1] << 8));
    const Uint16 element = Uint16(p[2] | (p[3] << 8));
    const DcmTag little(group, element);
    const DcmTag big(Uint16((group >> 8) | (group << 8)), Uint16((element >> 8) | (element << 8)));
    const bool vr = isVrName(p + 4);
    if (little.error().bad() && big.error().bad())
        return vr ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit;
    const bool bigFirst = little.error().bad()
        || (big.error().good() && little.getGTag() > 0xff && big.getGTag() <= 0xff);
    if (vr)
        return bigFirst ? EXS_BigEndianExplicit : EXS_LittleEndianExplicit;
    return bigFirst ? EXS_BigEndianImplicit : EXS_LittleEndianImplicit;
}

// The file meta header: group 0002 elements from pos, in explicit VR little
// endian (implicit where the writer got that wrong). Only the transfer
// syntax is taken from it; DCMTK never parses these bytes.
bool readMetaHeader(const std::vector<unsigned char>& bytes, std::size_t& pos, std::string& xferUid,
                    std::string& problem)
{
    if (bytes.size() - pos < 8 || le16(&bytes[pos]) != 0x0002)
        return true;
    const bool explicitVr = isVrName(&bytes[pos + 4]);
    while (bytes.size() - pos >= 8 && le16(&bytes[pos]) == 0x0002) {
        const unsigned element = le16(&bytes[pos + 2]);
        std::uint32_t length = 0;
        std::size_t header = 8;
        if (explicitVr) {
            const char name[3] = {char(bytes[pos + 4]), char(bytes[pos + 5]), 0};
            if (DcmVR(DcmVR(name).getEVR()).usesExtendedLengthEncoding()) {
                header = 12;
                if (bytes.size() - pos < 12) {
                    problem = "the file meta header ends inside an element";
                    return false;
                }
                length = le32(&bytes[pos + 8]);
            } else {
                length = le16(&bytes[pos + 6]);
            }
        } else {
            length = le32(&bytes[pos + 4]);
        }
        if (length == 0xFFFFFFFFu || length > bytes.size() - pos - header) {
            problem = "the file meta header has an element of undefined or too great length";
            return false;
        }
        if (element == 0x0010) {
            xferUid.assign(reinterpret_cast<const char*>(&bytes[pos + header]), length);
            while (!xferUid.empty() && (xferUid.back() == '\0' || xferUid.back() == ' '))
                xferUid.pop_back();
        }
        pos += header + length;
    }
    return true;
}

bool inflateAll(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out,
                int windowBits, bool& tooLarge)
{
    out.clear();
    z_stream z;
    std::memset(&z, 0, sizeof(z));
    if (inflateInit2(&z, windowBits) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    unsigned char chunk[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof(chunk);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
        if (std::int64_t(out.size()) > kDcmMaxObjectBytes) {
            tooLarge = true;
            break;
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            break; // the stream ends without its end marker: take what came
    }
    inflateEnd(&z);
    return !tooLarge && (rc == Z_STREAM_END || rc == Z_OK);
}

} // namespace

int DcmBoundedLoad::code() const
{
    switch (outcome) {
    case Outcome::Loaded:
        return DCM_OK;
    case Outcome::TooDeep:
        return DCM_ERR_NESTED_TOO_DEEP;
    default:
        return DCM_ERR_OPEN_FILE;
    }
}

DcmBoundedLoad dcmLoadBounded(const std::string& path, DcmDataset& dataset)
{
    DcmBoundedLoad load;
    dataset.clear();
    auto refuse = [&](DcmBoundedLoad::Outcome outcome, const std::string& why) {
        load.outcome = outcome;
        load.log = path + ": " + why;
        if (outcome == DcmBoundedLoad::Outcome::TooDeep)
            load.reason = dcmNestingReason(load.depth);
        else if (outcome == DcmBoundedLoad::Outcome::TooLarge)
            load.reason = "It is larger than the " + std::to_string(kDcmMaxObjectBytes / (1024 * 1024))
                + " MB this program reads.";
        else
            load.reason = kNotReadable;
        return load;
    };

    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return refuse(DcmBoundedLoad::Outcome::Unreadable, "cannot open: " + file.errorString().toStdString());
    if (file.size() > kDcmMaxObjectBytes)
        return refuse(DcmBoundedLoad::Outcome::TooLarge, "larger than the limit");
    std::vector<unsigned char> bytes(std::size_t(file.size()));
    if (!bytes.empty() && file.read(reinterpret_cast<char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        return refuse(DcmBoundedLoad::Outcome::Unreadable, "cannot read: " + file.errorString().toStdString());
    file.close();

    std::size_t pos = 0;
    if (bytes.size() >= 132 && std::memcmp(&bytes[128], "DICM", 4) == 0)
        pos = 132;
    std::string xferUid;
    std::string problem;
    if (!readMetaHeader(bytes, pos, xferUid, problem))
        return refuse(DcmBoundedLoad::Outcome::Unreadable, problem);

    E_TransferSyntax xfer = xferUid.empty() ? EXS_Unknown : DcmXfer(xferUid.c_str()).getXfer();
    if (xfer == EXS_Unknown)
        xfer = guessTransferSyntax(bytes.data() + pos, bytes.size() - pos);
    const unsigned char* data = bytes.data() + pos;
    std::size_t size = bytes.size() - pos;
    std::vector<unsigned char> inflated;
    if (DcmXfer(xfer).getStreamCompression() == ESC_zlib) {
        bool tooLarge = false;
        // Deflate as the standard has it, raw; some writers keep zlib's header.
        if (!inflateAll(data, size, inflated, -MAX_WBITS, tooLarge) && !tooLarge
            && !inflateAll(data, size, inflated, MAX_WBITS, tooLarge) && !tooLarge)
            return refuse(DcmBoundedLoad::Outcome::Unreadable, "the deflated data set does not inflate");
        if (tooLarge)
            return refuse(DcmBoundedLoad::Outcome::TooLarge, "the inflated data set is larger than the limit");
        data = inflated.data();
        size = inflated.size();
        xfer = EXS_LittleEndianExplicit;
    }

    const DcmXfer syntax(xfer);
    CDcmStructureScan scan(syntax.isExplicitVR(), syntax.getByteOrder() == EBO_BigEndian);
    scan.refuseZeroPadding();
    scan.feed(data, size);
    scan.finish();
    load.depth = scan.maxDepth();
    if (load.depth > kDcmMaxNesting)
        return refuse(DcmBoundedLoad::Outcome::TooDeep,
                      "nested " + std::to_string(load.depth) + " levels deep");
    if (scan.state() == CDcmStructureScan::State::Unreadable)
        return refuse(DcmBoundedLoad::Outcome::Unreadable, "structure not followed: " + scan.problem());

    // What was scanned is exactly what is parsed.
    DcmInputBufferStream stream;
    stream.setBuffer(data, offile_off_t(size));
    stream.setEos();
    dataset.transferInit();
    const OFCondition cond = dataset.read(stream, xfer, EGL_noChange, DCM_MaxReadLength);
    dataset.transferEnd();
    if (cond.bad())
        return refuse(DcmBoundedLoad::Outcome::Unreadable, std::string("DCMTK: ") + cond.text());
    load.outcome = DcmBoundedLoad::Outcome::Loaded;
    return load;
}

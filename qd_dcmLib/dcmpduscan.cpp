/*
 * Follows the DICOM upper-layer traffic of one connection in both directions and refuses what a
 * peer sends that this program should not parse. Bytes read and written enter through read() and
 * written(), are cut into PDUs by their headers, and only some association units are kept whole:
 * from them come this side's announced maximum P-DATA length and the transfer syntax accepted for
 * each presentation context. P-DATA-TF units from the peer are split into PDV items, and each
 * context's command set and data set are walked by structure scans as the fragments arrive. The
 * first refusal is kept, and after it only the refused message is followed, to learn how deep it
 * went. The guard, when set, hears of PDU types written, reject reasons and each complete
 * command's field and status.
 */
#include "dcmpduscan.h"

#include "dcmnetguard.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Association units are small; a larger one is not looked into.
constexpr std::uint32_t kMaxKeptBody = 64 * 1024;
// A command set is small; only its first bytes are kept for its fields.
constexpr std::size_t kMaxCommandBytes = 64 * 1024;

// Reads four bytes most significant first, as PDU and PDV lengths travel: 00 00 01 00 gives 256.
std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | std::uint32_t(p[3]);
}

// Drops trailing NUL and space padding, which pads a UID to even length: "1.2.840.10008.1.2" plus
// a NUL comes back without it.
std::string uidOf(const unsigned char* p, std::size_t size)
{
    std::string uid(reinterpret_cast<const char*>(p), size);
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
        uid.pop_back();
    return uid;
}

} // namespace

// The data sets of one presentation context: scanned in the context's
// transfer syntax, inflated first where that syntax is deflated.
class CDcmInflateScan
{
public:
    // Deflated syntaxes are scanned after inflating as explicit VR little endian, so the deflated
    // case forces explicit VR and never big endian; an unknown UID still gets a scan, but
    // unreadable() reports it.
    explicit CDcmInflateScan(const std::string& uid)
        : m_uid(uid)
    {
        const DcmXfer xfer(uid.c_str());
        m_known = xfer.getXfer() != EXS_Unknown;
        m_deflated = xfer.getStreamCompression() == ESC_zlib;
        m_scan = std::make_unique<CDcmStructureScan>(m_deflated || xfer.isExplicitVR(),
                                                     !m_deflated && xfer.getByteOrder() == EBO_BigEndian);
        if (m_deflated) {
            std::memset(&m_z, 0, sizeof(m_z));
            // Negative window bits make zlib expect a raw deflate stream with no zlib header or
            // trailer.
            m_zOpen = inflateInit2(&m_z, -MAX_WBITS) == Z_OK;
        }
    }

    ~CDcmInflateScan()
    {
        if (m_zOpen)
            inflateEnd(&m_z);
    }

    CDcmInflateScan(const CDcmInflateScan&) = delete;
    CDcmInflateScan& operator=(const CDcmInflateScan&) = delete;

    void feed(const unsigned char* data, std::size_t size)
    {
        if (!m_deflated) {
            m_scan->feed(data, size);
            return;
        }
        // After the stream has ended, or when inflateInit2 failed, any further bytes count as a
        // failure; an empty feed after the end does not.
        if (!m_zOpen || m_zEnded) {
            m_zFailed = m_zFailed || !m_zOpen || size > 0;
            return;
        }
        m_z.next_in = const_cast<Bytef*>(data);
        m_z.avail_in = uInt(size);
        unsigned char chunk[16384];
        // Inflates into a 16 KiB chunk and hands each chunk on; the loop goes on while input is
        // left or the chunk came back full, since more output may be pending.
        do {
            m_z.next_out = chunk;
            m_z.avail_out = sizeof(chunk);
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                m_zFailed = true;
                return;
            }
            m_scan->feed(chunk, sizeof(chunk) - m_z.avail_out);
            if (rc == Z_STREAM_END) {
                m_zEnded = true;
                return;
            }
            // Z_BUF_ERROR here means no progress without more input, which the next feed brings,
            // so it is not taken as a failure.
            if (rc == Z_BUF_ERROR)
                return;
        } while (m_z.avail_in > 0 || m_z.avail_out == 0);
    }

    void finish() { m_scan->finish(); }
    bool endedInside() const { return m_scan->endedInside(); }

    int maxDepth() const { return m_scan->maxDepth(); }
    bool unreadable() const
    {
        // Unreadable for an unknown syntax, a failed inflate, or a structure the scan could not
        // follow.
        return !m_known || m_zFailed || m_scan->state() == CDcmStructureScan::State::Unreadable;
    }
    std::string problem() const
    {
        if (!m_known)
            return "a transfer syntax this program does not know: " + m_uid;
        if (m_zFailed)
            return "deflated data that does not inflate";
        return m_scan->problem();
    }

private:
    std::string m_uid;
    bool m_known = false;
    bool m_deflated = false;
    std::unique_ptr<CDcmStructureScan> m_scan;
    z_stream m_z;
    bool m_zOpen = false;
    bool m_zEnded = false;
    bool m_zFailed = false;
};

CDcmPduScan::CDcmPduScan(CDcmNetGuard* guard)
    : m_guard(guard)
{
}

CDcmPduScan::~CDcmPduScan() = default;

// A refusal for nesting wins over one for length; with neither, the generic wording covers framing
// and unreadable data.
std::string CDcmPduScan::refusalReason() const
{
    if (m_refusedDepth > kDcmMaxNesting)
        return dcmNestingReason(m_refusedDepth, m_refusedEnded);
    if (m_pduAnnounced != 0)
        return "It sent a PDU longer than " + std::to_string(m_pduLimit) + " bytes ("
            + std::to_string(m_pduAnnounced) + " bytes announced).";
    return "It is not DICOM data this program can read.";
}

std::string CDcmPduScan::refusalLog() const
{
    if (m_refusedDepth > kDcmMaxNesting)
        return m_refusalPlace + ": nested " + dcmNestingDepthText(m_refusedDepth, m_refusedEnded)
            + " levels deep";
    return m_refusalLog;
}

void CDcmPduScan::read(const unsigned char* data, std::size_t size)
{
    feedPdu(m_in, data, size, true);
}

void CDcmPduScan::written(const unsigned char* data, std::size_t size)
{
    feedPdu(m_out, data, size, false);
}

// A small state machine per direction: header bytes are gathered one at a time, so a header split
// across two calls still completes, then body.left counts down the body. A body of length 0 ends
// as soon as its header is complete.
void CDcmPduScan::feedPdu(Body& body, const unsigned char* data, std::size_t size, bool fromPeer)
{
    while (size > 0) {
        if (body.left == 0 && body.headerFill < sizeof(body.header)) {
            body.header[body.headerFill++] = *data++;
            --size;
            if (body.headerFill < sizeof(body.header))
                continue;
            body.type = body.header[0];
            body.left = bigEndian32(body.header + 2);
            body.kept.clear();
            // Kept are A-ASSOCIATE-AC (0x02) either way, A-ASSOCIATE-RJ (0x03) from the peer and
            // A-ASSOCIATE-RQ (0x01) this side writes, and only up to kMaxKeptBody bytes.
            body.keep = (body.type == 0x02 || (fromPeer && body.type == 0x03) || (!fromPeer && body.type == 0x01))
                && body.left <= kMaxKeptBody;
            if (!fromPeer && m_guard)
                m_guard->notePduWritten(body.type);
            // Refused on its header: DCMTK would make room for the whole unit.
            if (fromPeer && pduTooLong(body))
                return;
            if (body.left == 0) {
                body.headerFill = 0;
                pduEnded(body, fromPeer);
            }
            continue;
        }
        const std::size_t take = size < body.left ? size : std::size_t(body.left);
        if (body.keep)
            body.kept.insert(body.kept.end(), data, data + take);
        // P-DATA bodies from the peer are not kept but parsed into PDV items as they stream.
        if (fromPeer && body.type == 0x04)
            feedPdata(data, take);
        data += take;
        size -= take;
        body.left -= std::uint32_t(take);
        if (body.left == 0) {
            body.headerFill = 0;
            pduEnded(body, fromPeer);
        }
    }
}

bool CDcmPduScan::pduTooLong(const Body& body)
{
    // P-DATA-TF is held to the length this side announced; any other unit to kMaxOtherPdu. Only
    // the first refusal's figures are kept for refusalReason().
    const std::uint32_t limit = body.type == 0x04 ? m_maxPdata : kMaxOtherPdu;
    if (body.left <= limit)
        return false;
    if (!m_refused) {
        refuse(0, "a PDU longer than " + std::to_string(limit) + " bytes: type "
                      + std::to_string(unsigned(body.type)) + " of " + std::to_string(body.left)
                      + " bytes announced");
        m_pduAnnounced = body.left;
        m_pduLimit = limit;
    }
    return true;
}

void CDcmPduScan::pduEnded(const Body& body, bool fromPeer)
{
    // The maximum length comes from what this side wrote, since that is the limit it asked peers
    // to keep.
    if (!fromPeer && (body.type == 0x01 || body.type == 0x02) && body.keep)
        announcedMaxLength(body.kept);
    // An A-ASSOCIATE-AC seen in either direction sets the accepted syntaxes.
    if (body.type == 0x02 && body.keep)
        acceptedSyntaxes(body.kept);
    else if (fromPeer && body.type == 0x03 && body.kept.size() == 4 && m_guard)
        m_guard->noteAssociateReject(body.kept[2], body.kept[3]);
    else if (fromPeer && body.type == 0x04 && (m_pdvHeaderFill != 0 || m_pdvLeft != 0) && !m_refused)
        refuse(0, "a PDV item runs past the end of its P-DATA-TF unit");
    // PDV items never carry over between P-DATA-TF units, so their state starts fresh with the
    // next one.
    if (fromPeer && body.type == 0x04) {
        m_pdvHeaderFill = 0;
        m_pdvLeft = 0;
    }
}

namespace {

// Walks the items between begin and end of an association PDU: type,
// reserved, a 2-byte length, the value. visit(type, value, length) sees each
// whole item; the walk stops at one that runs past end or when visit says so.
template <class Visit>
void forEachItem(const std::vector<unsigned char>& body, std::size_t begin, std::size_t end, Visit visit)
{
    // Each item has type, reserved and a two-byte length ahead of its value: at pos 68 with length
    // 0x0010 the value spans 72 to 88 and the next item starts at 88.
    std::size_t pos = begin;
    while (pos + 4 <= end) {
        const std::size_t length = (std::size_t(body[pos + 2]) << 8) | body[pos + 3];
        const std::size_t value = pos + 4;
        if (value + length > end || !visit(body[pos], value, length))
            return;
        pos = value + length;
    }
}

// Protocol version, reserved, both AE titles and 32 reserved bytes come
// before the items.
constexpr std::size_t kFirstItem = 68;

} // namespace

// In a presentation context item (21H) byte 0 is the context ID and byte 2 the result, 0 meaning
// acceptance; its transfer syntax sub-item (40H) gives the UID. A later AC for the same ID
// overwrites the entry.
void CDcmPduScan::acceptedSyntaxes(const std::vector<unsigned char>& body)
{
    forEachItem(body, kFirstItem, body.size(), [&](unsigned type, std::size_t value, std::size_t length) {
        if (type != 0x21 || length < 4)
            return true;
        const unsigned context = body[value];
        const bool accepted = body[value + 2] == 0;
        forEachItem(body, value + 4, value + length, [&](unsigned sub, std::size_t at, std::size_t size) {
            if (sub == 0x40 && accepted)
                m_syntaxes[context] = uidOf(&body[at], size);
            return true;
        });
        return true;
    });
}

void CDcmPduScan::announcedMaxLength(const std::vector<unsigned char>& body)
{
    // The user information item (50H) holds the maximum length sub-item
    // (51H): the longest P-DATA-TF variable field this side takes, 0 for no
    // limit.
    bool found = false;
    forEachItem(body, kFirstItem, body.size(), [&](unsigned type, std::size_t value, std::size_t length) {
        if (type != 0x50)
            return true;
        forEachItem(body, value, value + length, [&](unsigned sub, std::size_t at, std::size_t size) {
            if (sub != 0x51 || size != 4)
                return true;
            const std::uint32_t announced = bigEndian32(&body[at]);
            // An announced 0 is replaced by kMaxOtherPdu as the limit for P-DATA-TF.
            m_maxPdata = announced != 0 ? announced : kMaxOtherPdu;
            found = true;
            // Returning false stops at the first 51H sub-item, and the outer walk stops through
            // !found.
            return false;
        });
        return !found;
    });
}

// A PDV header holds a four-byte length, the context ID and the control byte; the length counts
// those last two bytes, so a length of 10 carries 8 bytes of fragment.
void CDcmPduScan::feedPdata(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        if (m_pdvLeft == 0) {
            m_pdvHeader[m_pdvHeaderFill++] = *data++;
            --size;
            if (m_pdvHeaderFill < sizeof(m_pdvHeader))
                continue;
            m_pdvHeaderFill = 0;
            const std::uint32_t length = bigEndian32(m_pdvHeader);
            m_pdvContext = m_pdvHeader[4];
            m_pdvControl = m_pdvHeader[5];
            if (length < 2) {
                if (!m_refused)
                    refuse(0, "a PDV item shorter than its header");
                // A PDV length under 2 is refused, but parsing goes on with the next header.
                continue;
            }
            m_pdvLeft = length - 2;
            if (m_pdvLeft == 0)
                pdvEnded();
            continue;
        }
        const std::size_t take = size < m_pdvLeft ? size : std::size_t(m_pdvLeft);
        pdvData(data, take);
        data += take;
        size -= take;
        m_pdvLeft -= std::uint32_t(take);
        if (m_pdvLeft == 0)
            pdvEnded();
    }
}

void CDcmPduScan::pdvData(const unsigned char* data, std::size_t size)
{
    // Control bit 0 marks a command fragment; bit 1, read in pdvEnded(), marks the last fragment
    // of its message.
    const bool command = (m_pdvControl & 0x01) != 0;
    // Once refused, only the refused message is followed on, for its depth.
    if (m_refused && (m_refusedEnded || m_refusedContext != m_pdvContext || m_refusedIsCommand != command))
        return;
    Message& message = m_messages[m_pdvContext];
    if (command) {
        // Command sets always travel implicit VR little endian, hence a scan with both flags
        // false.
        if (!message.command)
            message.command = std::make_unique<CDcmStructureScan>(false, false);
        message.command->feed(data, size);
        // Only the first kMaxCommandBytes are kept for noteCommand(): with 65530 kept and 10
        // arriving, room is 6.
        const std::size_t room = kMaxCommandBytes - std::min(kMaxCommandBytes, message.commandBytes.size());
        message.commandBytes.insert(message.commandBytes.end(), data, data + std::min(room, size));
    } else {
        if (!message.data) {
            const auto syntax = m_syntaxes.find(m_pdvContext);
            // A data fragment can only be scanned once an A-ASSOCIATE-AC has named the syntax of
            // its context.
            if (syntax == m_syntaxes.end()) {
                if (!m_refused)
                    refuse(0, "data on presentation context " + std::to_string(m_pdvContext)
                                  + ", which names no accepted transfer syntax");
                return;
            }
            message.data = std::make_unique<CDcmInflateScan>(syntax->second);
        }
        message.data->feed(data, size);
    }
    // Before a refusal each fragment is checked at once; after it only the refused message's depth
    // is updated.
    if (!m_refused)
        check(command, false);
    else
        m_refusedDepth = command ? message.command->maxDepth() : message.data->maxDepth();
}

void CDcmPduScan::pdvEnded()
{
    // Only a last fragment ends a message; earlier ones were checked in pdvData().
    if (!(m_pdvControl & 0x02))
        return;
    const bool command = (m_pdvControl & 0x01) != 0;
    if (m_refused) {
        if (!m_refusedEnded && m_refusedContext == m_pdvContext && m_refusedIsCommand == command) {
            Message& message = m_messages[m_pdvContext];
            if (command && message.command) {
                message.command->finish();
                m_refusedDepth = message.command->maxDepth();
            } else if (!command && message.data) {
                message.data->finish();
                m_refusedDepth = message.data->maxDepth();
            }
            m_refusedEnded = true;
        }
        return;
    }
    check(command, true);
}

// Works out the depth and readability of the context's current message; on a clean end of a
// command the field and status are noted, and either scan is dropped so the next message on the
// context starts fresh.
void CDcmPduScan::check(bool command, bool ended)
{
    Message& message = m_messages[m_pdvContext];
    int depth = 0;
    bool unreadable = false;
    std::string problem;
    if (command) {
        if (!message.command)
            message.command = std::make_unique<CDcmStructureScan>(false, false);
        if (ended)
            message.command->finish();
        depth = message.command->maxDepth();
        unreadable = message.command->state() == CDcmStructureScan::State::Unreadable;
        problem = message.command->problem();
        // A command that ends while its lengths still announce bytes is refused as well.
        if (!unreadable && ended && message.command->endedInside()) {
            unreadable = true;
            problem = "it ends inside a value its lengths announce";
        }
    } else if (message.data) {
        if (ended)
            message.data->finish();
        depth = message.data->maxDepth();
        unreadable = message.data->unreadable();
        problem = message.data->problem();
        // A length reaching past the message: DCMTK would make room for it
        // and then wait for bytes that never come.
        if (!unreadable && ended && message.data->endedInside()) {
            unreadable = true;
            problem = "it ends inside a value its lengths announce";
        }
    } else if (ended) {
        // A data set with no bytes: nothing to follow.
        return;
    }
    // The refusal keeps context and kind so pdvData() and pdvEnded() go on following just this
    // message.
    if (depth > kDcmMaxNesting || unreadable) {
        m_refusedContext = m_pdvContext;
        m_refusedIsCommand = command;
        m_refusalPlace = std::string(command ? "command set" : "data set") + " on presentation context "
            + std::to_string(m_pdvContext);
        refuse(depth, m_refusalPlace + ": " + problem);
        m_refusedEnded = ended;
        return;
    }
    if (!ended)
        return;
    if (command) {
        noteCommand();
        message.command.reset();
        message.commandBytes.clear();
    } else {
        message.data.reset();
    }
}

// Overwrites any earlier refusal, so each caller checks m_refused first; check() only runs while
// it is false.
void CDcmPduScan::refuse(int depth, const std::string& log)
{
    m_refused = true;
    m_refusedDepth = depth;
    m_refusalLog = log;
    // Refused for the framing itself: there is no message to follow to its end.
    if (depth == 0)
        m_refusedEnded = true;
}

// Walks elements as two-byte group, two-byte element and four-byte length, all little endian; 00
// 00 00 01 02 00 00 00 20 80 gives group 0, element 0100, length 2, value 0x8020.
void CDcmPduScan::noteCommand()
{
    // The command field and status of a complete command set (implicit VR
    // little endian, as every command set travels).
    const std::vector<unsigned char>& c = m_messages[m_pdvContext].commandBytes;
    unsigned field = 0;
    int status = -1;
    std::size_t pos = 0;
    while (pos + 8 <= c.size()) {
        const unsigned group = c[pos] | (c[pos + 1] << 8);
        const unsigned element = c[pos + 2] | (c[pos + 3] << 8);
        const std::uint32_t length = std::uint32_t(c[pos + 4]) | (std::uint32_t(c[pos + 5]) << 8)
            | (std::uint32_t(c[pos + 6]) << 16) | (std::uint32_t(c[pos + 7]) << 24);
        pos += 8;
        // An element running past the kept bytes, as past the kMaxCommandBytes cap, ends the walk.
        if (length > c.size() - pos)
            break;
        if (group == 0 && length == 2) {
            const unsigned value = c[pos] | (c[pos + 1] << 8);
            if (element == 0x0100)
                field = value;
            else if (element == 0x0900)
                status = int(value);
        }
        pos += length;
    }
    // A field of 0 means no Command Field element was found, and nothing is reported.
    if (field != 0 && m_guard)
        m_guard->noteCommandRead(field, status);
}

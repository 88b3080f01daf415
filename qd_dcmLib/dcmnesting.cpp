/*
 * Follows a DICOM byte stream chunk by chunk with a stack of frames instead of recursion, and
 * formats the depth texts used when an object nests too deeply. feed() gathers each header into
 * m_header until headerSize() says it is complete. onHeader() then hands it to the item or element
 * handler, which pushes a frame, sets m_skip over a value, or sets m_collect to gather a private
 * creator's value. Before each new header, closeFinished() pops frames whose defined length has
 * been reached, and fail() keeps the first problem with its byte offset.
 */
#include "dcmnesting.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstdio>
#include <sstream>

namespace {

// The length value that marks a sequence or item ending at a delimiter rather than after counted
// bytes; push() turns it into kOpen.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFFu;

bool isDelimiterGroup(unsigned group)
{
    return group == 0xFFFE;
}

// The three tags DCMTK's dictionary gives no VR: they carry no VR field.
bool isItemTag(unsigned group, unsigned element)
{
    return isDelimiterGroup(group) && (element == 0xE000 || element == 0xE00D || element == 0xE0DD);
}

// VRs whose DCMTK element class keeps its value as a string, so that a
// private creator of that VR names its block.
bool isStringVr(DcmEVR evr)
{
    switch (evr) {
    case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT:
    case EVR_IS: case EVR_TM: case EVR_UI: case EVR_LO: case EVR_LT: case EVR_PN:
    case EVR_SH: case EVR_ST: case EVR_UT: case EVR_UC: case EVR_UR:
        return true;
    default:
        return false;
    }
}

std::string tagText(unsigned group, unsigned element)
{
    char text[16];
    // The masks keep each part to four hex digits, so the text is always 11 characters plus the
    // NUL and fits the buffer; group 0x0008 and element 0x0016 give (0008,0016).
    std::snprintf(text, sizeof(text), "(%04X,%04X)", group & 0xFFFFu, element & 0xFFFFu);
    return text;
}

} // namespace

std::string dcmNestingDepthText(int depth, bool complete)
{
    std::ostringstream text;
    // The classic locale prints numbers without digit grouping whatever the global locale is, so
    // 200000 never reads 200,000 in the log or the user's message.
    text.imbue(std::locale::classic());
    // The limit test comes first, so a depth past the scan's bound reads "more than 200000" even
    // when incomplete; depth 817 with complete false reads "at least 817", and with complete true
    // just "817".
    if (depth > CDcmStructureScan::kTrackedLevels)
        text << "more than " << CDcmStructureScan::kTrackedLevels;
    else if (!complete)
        text << "at least " << depth;
    else
        text << depth;
    return text.str();
}

std::string dcmNestingReason(int depth, bool complete)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "It is nested " << dcmNestingDepthText(depth, complete)
         << " levels deep; this program reads objects nested at most " << kDcmMaxNesting << " levels.";
    return text.str();
}

CDcmStructureScan::CDcmStructureScan(bool explicitVr, bool bigEndian)
{
    // The bottom frame is the data set itself, open-ended, in the stream's encoding.
    // closeFinished() stops at one frame and only sequence and item frames are ever popped, so
    // m_frames.back() always exists.
    m_frames.push_back(Frame{Kind::Dataset, explicitVr, bigEndian, kOpen, {}});
}

std::uint16_t CDcmStructureScan::u16(const unsigned char* p, bool bigEndian) const
{
    // Two bytes in the frame's byte order: the bytes 0x10 0x00 read as 0x0010 little endian and
    // 0x1000 big endian.
    return bigEndian ? std::uint16_t((p[0] << 8) | p[1]) : std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t CDcmStructureScan::u32(const unsigned char* p, bool bigEndian) const
{
    if (bigEndian)
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
            | std::uint32_t(p[3]);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

void CDcmStructureScan::fail(const std::string& why)
{
    // Only the first problem is kept. Once the state has left Running, later calls change nothing,
    // so an Ended scan never turns Unreadable.
    if (m_state != State::Running)
        return;
    m_state = State::Unreadable;
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << why << " at byte " << m_pos;
    m_problem = text.str();
}

void CDcmStructureScan::push(Kind kind, bool explicitVr, bool bigEndian, std::uint32_t length)
{
    // The end is an absolute stream position counted from m_pos, where the value starts because
    // its header has just been consumed; a sequence of length 100 whose header ends at byte 40
    // ends at 140.
    const std::uint64_t end = length == kUndefinedLength ? kOpen : m_pos + length;
    // A child may not run past its parent: DCMTK would read on past the
    // parent's end where this scan stops.
    const Frame& parent = m_frames.back();
    // An open child inside a bounded parent passes here; its bytes are held to the parent's end
    // later, by closeFinished() and the header checks in feed().
    if (parent.end != kOpen && (end == kOpen ? false : end > parent.end)) {
        fail("a value runs past the end of its item or sequence");
        return;
    }
    if (kind == Kind::Sequence || kind == Kind::PixelSequence) {
        // Only sequences and pixel sequences count as levels; items are frames but add no depth,
        // so a sequence in an item of a sequence is depth 2.
        ++m_depth;
        if (m_depth > m_maxDepth)
            m_maxDepth = m_depth;
        // m_maxDepth has already been raised, so a refusal here leaves maxDepth() at
        // kTrackedLevels + 1, which dcmNestingDepthText renders as "more than 200000".
        if (m_depth > kTrackedLevels) {
            fail("nested more than " + std::to_string(kTrackedLevels) + " levels");
            return;
        }
    }
    m_frames.push_back(Frame{kind, explicitVr, bigEndian, end, {}});
}

bool CDcmStructureScan::closeFinished()
{
    // Pops each frame whose defined end the position has exactly reached, innermost first, so
    // nested frames ending at the same byte close together; the data set frame at the bottom
    // stays.
    while (m_frames.size() > 1) {
        const Frame& top = m_frames.back();
        // An open frame, or one whose end lies ahead, stops the walk, since an outer frame cannot
        // end before the frames inside it.
        if (top.end == kOpen || m_pos < top.end)
            return true;
        if (m_pos > top.end) {
            fail("a value runs past the end of its item or sequence");
            return false;
        }
        if (top.kind == Kind::Sequence || top.kind == Kind::PixelSequence)
            --m_depth;
        m_frames.pop_back();
    }
    return true;
}

std::size_t CDcmStructureScan::headerSize() const
{
    // Gives the header size known from the bytes gathered so far, and is asked again as the header
    // grows. Inside a sequence it is always 8 (tag and 4-byte length). Otherwise it is 4 until the
    // tag is in, then 8 for implicit VR or item tags, 6 until the VR is in, then 8 or 12 by the
    // VR's length form.
    const Frame& frame = m_frames.back();
    if (frame.kind == Kind::Sequence || frame.kind == Kind::PixelSequence)
        return 8;
    if (m_headerFill < 4)
        return 4;
    const unsigned group = u16(m_header, frame.bigEndian);
    const unsigned element = u16(m_header + 2, frame.bigEndian);
    if (!frame.explicitVr || isItemTag(group, element))
        return 8;
    if (m_headerFill < 6)
        return 6;
    char vrName[3] = {char(m_header[4]), char(m_header[5]), 0};
    DcmVR vr(vrName);
    // A nonstandard OX on pixel data counts as OW, as in onElementHeader, so the header size and
    // the later length read agree.
    if (!vr.isStandard() && group == 0x7FE0 && element == 0x0010 && vrName[0] == 'O' && vrName[1] == 'X')
        vr.setVR(EVR_OW);
    return DcmVR(vr.getEVR()).usesExtendedLengthEncoding() ? 12 : 8;
}

bool CDcmStructureScan::feed(const unsigned char* data, std::size_t size)
{
    while (size > 0 && m_state == State::Running) {
        // A value being skipped or a creator value being gathered is used up before any new header
        // starts, so a value split across feed() calls carries on where it stopped.
        if (m_skip > 0) {
            const std::size_t take = m_skip < size ? std::size_t(m_skip) : size;
            data += take;
            size -= take;
            m_skip -= take;
            m_pos += take;
            continue;
        }
        if (m_collect > 0) {
            const std::size_t take = m_collect < size ? std::size_t(m_collect) : size;
            // At most 256 characters of the creator are kept, but the whole value is consumed, so
            // an over-long creator only shortens the stored name.
            for (std::size_t i = 0; i < take && m_creatorValue.size() < 256; ++i)
                m_creatorValue.push_back(char(data[i]));
            data += take;
            size -= take;
            m_collect -= take;
            m_pos += take;
            if (m_collect == 0)
                storeCreator();
            continue;
        }
        // Frames close only between headers, once the previous value is fully passed; a false
        // return means closing failed and the loop ends.
        if (m_headerFill == 0 && !closeFinished())
            break;
        const std::size_t need = headerSize();
        // Takes only the bytes still missing for the size known now: with 4 gathered, 8 needed and
        // 100 available, it takes 4.
        const std::size_t take = need - m_headerFill < size ? need - m_headerFill : size;
        for (std::size_t i = 0; i < take; ++i)
            m_header[m_headerFill + i] = data[i];
        m_headerFill += take;
        data += take;
        size -= take;
        m_pos += take;
        // The header grows from the tag to the VR to the length; it is
        // complete when no more is needed.
        if (m_headerFill == need && headerSize() == need) {
            const Frame& frame = m_frames.back();
            // A header that straddles its frame's end is caught here, because closeFinished()
            // checks only before a header starts.
            if (frame.end != kOpen && m_pos > frame.end)
                fail("a header runs past the end of its item or sequence");
            else
                onHeader();
            m_headerFill = 0;
        }
    }
    return m_state == State::Running;
}

void CDcmStructureScan::finish()
{
    if (m_state != State::Running)
        return;
    // Frames are closed only when the stream stopped between values; a partial value is left for
    // endedInside() to report. The state becomes Ended unless closing failed.
    if (m_skip == 0 && m_collect == 0 && m_headerFill == 0)
        closeFinished();
    if (m_state == State::Running)
        m_state = State::Ended;
}

bool CDcmStructureScan::endedInside() const
{
    // Index 0 is the data set, which has no length, so the loop starts at 1; open frames still
    // waiting for a delimiter do not count as unfinished.
    if (m_skip > 0 || m_collect > 0 || m_headerFill > 0)
        return true;
    for (std::size_t i = 1; i < m_frames.size(); ++i)
        if (m_frames[i].end != kOpen && m_pos < m_frames[i].end)
            return true;
    return false;
}

void CDcmStructureScan::onHeader()
{
    Frame& frame = m_frames.back();
    if (frame.kind == Kind::Sequence || frame.kind == Kind::PixelSequence)
        onItemHeader(frame);
    else
        onElementHeader(frame);
}

void CDcmStructureScan::onItemHeader(Frame& frame)
{
    // Inside a sequence every header is a tag and a 4-byte length.
    const unsigned group = u16(m_header, frame.bigEndian);
    const unsigned element = u16(m_header + 2, frame.bigEndian);
    const std::uint32_t length = u32(m_header + 4, frame.bigEndian);
    if (isDelimiterGroup(group) && element == 0xE000) {
        if (frame.kind == Kind::PixelSequence) {
            // A fragment of encapsulated pixel data: bytes only.
            if (length == kUndefinedLength) {
                fail("a pixel data fragment of undefined length");
                return;
            }
            if (frame.end != kOpen && m_pos + length > frame.end) {
                fail("a value runs past the end of its item or sequence");
                return;
            }
            // Fragment bytes are skipped unparsed, so a fragment pushes no frame and leaves the
            // depth as it was.
            m_skip = length;
            return;
        }
        // The item inherits the sequence's encoding, so items of a UN sequence read as implicit
        // little endian keep that encoding.
        push(Kind::Item, frame.explicitVr, frame.bigEndian, length);
        return;
    }
    if (isDelimiterGroup(group) && element == 0xE0DD) {
        // DCMTK ends a sequence of defined length at a delimiter too, where
        // its length says otherwise.
        if (frame.end != kOpen) {
            fail("a sequence delimiter inside a sequence of defined length");
            return;
        }
        // Only an open sequence gets here, so it leaves the stack at its delimiter rather than
        // through closeFinished().
        --m_depth;
        m_frames.pop_back();
        return;
    }
    if (isDelimiterGroup(group) && element == 0xE00D) {
        fail("an item delimiter where an item was expected");
        return;
    }
    fail("element " + tagText(group, element) + " where an item was expected");
}

void CDcmStructureScan::onElementHeader(Frame& frame)
{
    const bool big = frame.bigEndian;
    const unsigned group = u16(m_header, big);
    const unsigned element = u16(m_header + 2, big);
    // Only top-level elements of group 0 are checked, and their tags must rise. Zeros after a last
    // element (7FE0,0010) read as (0000,0000), which is lower, and fail at once.
    if (m_zeroPadding && frame.kind == Kind::Dataset) {
        // Out of order in the command group: no element of an object, but
        // zeros after it (DCMTK would read each 8 bytes as an element).
        const std::uint32_t tag = (std::uint32_t(group) << 16) | element;
        if (m_anyTopElement && group == 0 && tag <= m_lastTopTag) {
            fail("element " + tagText(group, element) + " after " + tagText(m_lastTopTag >> 16, m_lastTopTag & 0xFFFF)
                 + ": the data set ends in padding");
            return;
        }
        m_anyTopElement = true;
        m_lastTopTag = tag;
    }
    if (isItemTag(group, element)) {
        if (element == 0xE00D) {
            // An open item ends at its delimiter; an item of defined length ends by its length, so
            // a delimiter inside it fails.
            if (frame.kind == Kind::Item && frame.end == kOpen) {
                m_frames.pop_back();
                return;
            }
            if (frame.kind == Kind::Item) {
                fail("an item delimiter inside an item of defined length");
                return;
            }
            // At the top level DCMTK stops reading here.
            m_state = State::Ended;
            return;
        }
        fail(element == 0xE0DD ? "a sequence delimiter where an element was expected"
                               : "an item where an element was expected");
        return;
    }

    std::uint32_t length = 0;
    DcmEVR evr = EVR_UNKNOWN;
    // Explicit VR headers carry the VR and the width of their length; implicit VR lengths are
    // always 4 bytes and the VR comes from the dictionary, or for private data elements from this
    // frame's creators.
    if (frame.explicitVr) {
        char vrName[3] = {char(m_header[4]), char(m_header[5]), 0};
        DcmVR vr(vrName);
        if (!vr.isStandard() && group == 0x7FE0 && element == 0x0010 && vrName[0] == 'O' && vrName[1] == 'X')
            vr.setVR(EVR_OW);
        evr = vr.getEVR();
        length = DcmVR(evr).usesExtendedLengthEncoding() ? u32(m_header + 8, big) : u16(m_header + 6, big);
    } else {
        length = u32(m_header + 4, big);
        if ((group & 1) && element >= 0x1000)
            evr = DcmEVR(privateVr(frame, group, element));
        else
            evr = DcmTag{Uint16(group), Uint16(element)}.getEVR();
    }

    // DCMTK refuses an element longer than what is left of its item.
    if (frame.kind == Kind::Item && frame.end != kOpen && length != kUndefinedLength
        && std::uint64_t(length) > frame.end - m_pos) {
        fail("element " + tagText(group, element) + " is longer than its item");
        return;
    }

    // A sequence of any length pushes a frame; a defined length bounds it through push().
    if (evr == EVR_SQ) {
        push(Kind::Sequence, frame.explicitVr, big, length);
        return;
    }
    if (length == kUndefinedLength) {
        const bool pixelData = group == 0x7FE0 && element == 0x0010;
        if (pixelData && (evr == EVR_OB || evr == EVR_OW || evr == EVR_ox || evr == EVR_px || evr == EVR_PixelData)) {
            push(Kind::PixelSequence, frame.explicitVr, big, length);
            return;
        }
        // The child frame is implicit VR little endian whatever the parent's encoding is.
        if (evr == EVR_UN || evr == EVR_UNKNOWN || evr == EVR_UNKNOWN2B) {
            // Read as a sequence whose content is implicit VR little endian.
            push(Kind::Sequence, false, false, length);
            return;
        }
        fail("element " + tagText(group, element) + " of undefined length is no sequence");
        return;
    }
    // A private creator names the VRs of its block in implicit VR data.
    if (!frame.explicitVr && (group & 1) && element >= 0x0010 && element <= 0x00FF && isStringVr(evr)) {
        m_creatorGroup = group;
        m_creatorBlock = element;
        m_creatorValue.clear();
        m_collect = length;
        // A zero-length creator is stored at once, since feed() never enters the collect branch
        // for it.
        if (length == 0)
            storeCreator();
        return;
    }
    m_skip = length;
}

void CDcmStructureScan::storeCreator()
{
    // Creators belong to the frame, so a creator inside an item names no block of the enclosing
    // data set or of sibling items.
    Frame& frame = m_frames.back();
    // DCMTK keeps the first creator of a block; its value ends at a NUL.
    for (const Creator& c : frame.creators)
        if (c.group == m_creatorGroup && c.block == m_creatorBlock)
            return;
    // A value of "XY" followed by a NUL and more bytes is stored as "XY".
    const std::size_t nul = m_creatorValue.find('\0');
    if (nul != std::string::npos)
        m_creatorValue.resize(nul);
    frame.creators.push_back(Creator{m_creatorGroup, m_creatorBlock, m_creatorValue});
}

int CDcmStructureScan::privateVr(const Frame& frame, unsigned group, unsigned element) const
{
    // The dictionary's VR for the bare tag is the answer when this frame recorded no creator for
    // the element's block.
    const DcmTag plain{Uint16(group), Uint16(element)};
    for (const Creator& c : frame.creators) {
        if (c.group != group || c.block != (element >> 8))
            continue;
        // DCMTK trims the creator's trailing spaces only while its automatic
        // input correction is on; where that decides the VR, its current
        // setting does.
        std::string trimmed = c.value;
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        auto lookUp = [&](const std::string& creator) {
            DcmTag tag{Uint16(group), Uint16(element)};
            tag.setPrivateCreator(creator.c_str());
            tag.lookupVRinDictionary();
            return tag.getEVR();
        };
        // Both forms are looked up, so the global correction setting matters only when trailing
        // spaces change the dictionary match.
        const DcmEVR asStored = lookUp(c.value);
        const DcmEVR asTrimmed = lookUp(trimmed);
        if (asStored == asTrimmed)
            return asStored;
        return dcmEnableAutomaticInputDataCorrection.get() ? asTrimmed : asStored;
    }
    return plain.getEVR();
}

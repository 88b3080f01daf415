// How deeply a DICOM byte stream nests, found before DCMTK parses it: DCMTK's
// reader recurses once per sequence level with no limit of its own, so an
// object nested thousands of levels deep would overflow the stack.
#ifndef MALVORANT_DCMNESTING_H
#define MALVORANT_DCMNESTING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The deepest nesting of sequences this program reads; real objects use
// fewer than ten levels.
constexpr int kDcmMaxNesting = 100;

// How deep an object nests, as the log and the user both read it: "10000";
// above the scan's own limit "more than 200000"; where the object was not
// followed to its end (complete false) "at least 817".
std::string dcmNestingDepthText(int depth, bool complete = true);

// "It is nested 10000 levels deep; this program reads objects nested at most
// 100 levels." (the depth as dcmNestingDepthText gives it).
std::string dcmNestingReason(int depth, bool complete = true);

// Follows the structure of one data set (or command set) as DCMTK's reader
// does: element headers in the given encoding, sequences of defined and
// undefined length, items, delimiters, encapsulated pixel data and the
// implicit little endian content of UN sequences of undefined length,
// including the private VRs DCMTK takes from its dictionary. It keeps a
// stack of its own, so it never recurses however deep the data goes, and
// it counts levels on past the bound so the refusal can say how deep.
//
// Where DCMTK would stop reading with an error, and where DCMTK's reading
// could part from this one (a child running past its parent's length, a
// delimiter where DCMTK's reader bends its rules), the scan ends as
// unreadable: nothing it could not follow is handed on.
class CDcmStructureScan
{
public:
    enum class State
    {
        Running,
        Ended,      // DCMTK stops reading here with the data read so far
        Unreadable  // not to be handed to DCMTK
    };

    CDcmStructureScan(bool explicitVr, bool bigEndian);

    // Takes the next bytes of the stream; false once the scan no longer
    // runs (the rest is not looked at).
    bool feed(const unsigned char* data, std::size_t size);
    // The stream ends here.
    void finish();
    // A file's data set: an element of the command group that does not come
    // after the one before (a padding of zeros after the object reads as
    // elements (0000,0000), one every 8 bytes) makes the data unreadable at
    // once, before DCMTK reads millions of them.
    void refuseZeroPadding() { m_zeroPadding = true; }

    State state() const { return m_state; }
    // Why the scan found the data unreadable, for the log.
    const std::string& problem() const { return m_problem; }
    // The deepest nesting of sequences met so far.
    int maxDepth() const { return m_maxDepth; }
    // Whether the stream ended inside a value, a header, or an item or
    // sequence whose length reaches past it: what DCMTK could not finish
    // reading (after finish()).
    bool endedInside() const;
    std::uint64_t bytesSeen() const { return m_pos; }

    // Levels the scan follows at most; deeper data is unreadable with
    // maxDepth() just past this.
    static constexpr int kTrackedLevels = 200000;

private:
    enum class Kind : unsigned char
    {
        Dataset,
        Item,
        Sequence,
        PixelSequence
    };
    struct Creator
    {
        unsigned group;
        unsigned block;
        std::string value;
    };
    struct Frame
    {
        Kind kind;
        bool explicitVr;
        bool bigEndian;
        std::uint64_t end; // kOpen: ends at a delimiter or the end of the stream
        std::vector<Creator> creators;
    };
    static constexpr std::uint64_t kOpen = ~std::uint64_t(0);

    void fail(const std::string& why);
    void push(Kind kind, bool explicitVr, bool bigEndian, std::uint32_t length);
    bool closeFinished();
    std::size_t headerSize() const;
    void onHeader();
    void onElementHeader(Frame& frame);
    void onItemHeader(Frame& frame);
    void storeCreator();
    int privateVr(const Frame& frame, unsigned group, unsigned element) const;

    std::uint16_t u16(const unsigned char* p, bool bigEndian) const;
    std::uint32_t u32(const unsigned char* p, bool bigEndian) const;

    std::vector<Frame> m_frames;
    State m_state = State::Running;
    std::string m_problem;
    int m_depth = 0;
    int m_maxDepth = 0;
    std::uint64_t m_pos = 0;
    bool m_zeroPadding = false;
    bool m_anyTopElement = false;
    std::uint32_t m_lastTopTag = 0;

    unsigned char m_header[12] = {};
    std::size_t m_headerFill = 0;
    std::uint64_t m_skip = 0;
    // A private creator's value, collected for the VR look-ups of its block.
    std::uint64_t m_collect = 0;
    std::string m_creatorValue;
    unsigned m_creatorGroup = 0;
    unsigned m_creatorBlock = 0;
};

#endif

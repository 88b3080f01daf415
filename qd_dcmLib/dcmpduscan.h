// Follows the DICOM protocol units of one connection as they pass, before
// DCMTK sees them: the transfer syntax accepted for each presentation
// context (from the A-ASSOCIATE-AC read or written), and in P-DATA-TF units
// every command set and data set, each followed by a structure scan. A
// message nested deeper than the program reads, or not readable at all, is
// refused before DCMTK parses a byte of it.
#ifndef MALVORANT_DCMPDUSCAN_H
#define MALVORANT_DCMPDUSCAN_H

#include "dcmnesting.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDcmNetGuard;
class CDcmInflateScan;

class CDcmPduScan
{
public:
    explicit CDcmPduScan(CDcmNetGuard* guard);
    ~CDcmPduScan();

    CDcmPduScan(const CDcmPduScan&) = delete;
    CDcmPduScan& operator=(const CDcmPduScan&) = delete;

    // Bytes read from the peer, in order.
    void read(const unsigned char* data, std::size_t size);
    // Bytes this side wrote, in order (its own A-ASSOCIATE-AC names the
    // transfer syntaxes of the data it receives as an acceptor).
    void written(const unsigned char* data, std::size_t size);

    // Whether a message was refused; once it is, the connection must not
    // hand DCMTK another byte.
    bool refused() const { return m_refused; }
    // Whether the refused message has come to its end, so that its depth
    // is known in full.
    bool refusedMessageEnded() const { return m_refusedEnded; }
    // How deep the refused message nests (0 when it was refused for
    // another reason), why in words for the user, and for the log; both
    // texts give the depth as far as the message was followed when asked.
    int refusedDepth() const { return m_refusedDepth; }
    std::string refusalReason() const;
    std::string refusalLog() const;

    // The longest P-DATA-TF unit a peer may send: what this side announced
    // in its A-ASSOCIATE-RQ or -AC (kDefaultMaxPdata until then; kMaxOtherPdu
    // where it announced no limit). Any other unit may be at most kMaxOtherPdu long.
    std::uint32_t maxPdataLength() const { return m_maxPdata; }
    static constexpr std::uint32_t kDefaultMaxPdata = 16384;
    static constexpr std::uint32_t kMaxOtherPdu = 1024 * 1024;

private:
    struct Body
    {
        unsigned char header[6] = {};
        std::size_t headerFill = 0;
        unsigned char type = 0;
        std::uint32_t left = 0;
        std::vector<unsigned char> kept; // A-ASSOCIATE-AC and -RJ bodies
        bool keep = false;
    };
    struct Message
    {
        std::unique_ptr<CDcmStructureScan> command;
        std::unique_ptr<CDcmInflateScan> data;
        std::vector<unsigned char> commandBytes;
    };

    void feedPdu(Body& body, const unsigned char* data, std::size_t size, bool fromPeer);
    void pduEnded(const Body& body, bool fromPeer);
    void acceptedSyntaxes(const std::vector<unsigned char>& body);
    void announcedMaxLength(const std::vector<unsigned char>& body);
    bool pduTooLong(const Body& body);
    void feedPdata(const unsigned char* data, std::size_t size);
    void pdvData(const unsigned char* data, std::size_t size);
    void pdvEnded();
    void check(bool command, bool ended);
    void refuse(int depth, const std::string& log);
    void noteCommand();

    CDcmNetGuard* m_guard;
    Body m_in;
    Body m_out;
    std::map<unsigned, std::string> m_syntaxes; // presentation context id -> transfer syntax UID

    // The P-DATA-TF unit being read: its PDV items.
    unsigned char m_pdvHeader[6] = {};
    std::size_t m_pdvHeaderFill = 0;
    std::uint32_t m_pdvLeft = 0;
    unsigned m_pdvContext = 0;
    unsigned char m_pdvControl = 0;
    std::map<unsigned, Message> m_messages; // by presentation context

    bool m_refused = false;
    bool m_refusedEnded = false;
    bool m_refusedIsCommand = false;
    unsigned m_refusedContext = 0;
    int m_refusedDepth = 0;
    std::string m_refusalLog;   // a refusal for anything but the depth
    std::string m_refusalPlace; // a refusal for the depth: which message
    std::uint32_t m_pduAnnounced = 0; // a refusal for a PDU's length: announced, allowed
    std::uint32_t m_pduLimit = 0;
    std::uint32_t m_maxPdata = kDefaultMaxPdata;
};

#endif

/*
 * Sorts failures reported by DCMTK and by DICOM peers into the program's DcmFailureKind and
 * DcmRejectReason values. It also renders cut-off limits and failure kinds as text for messages
 * and logs. dcmConditionKind classifies an OFCondition, dcmRejectReasonOf an association
 * rejection's source and reason, and dcmStoreStatusKind a C-STORE status. Each maps anything it
 * does not recognise to a general kind.
 */
#include "dcmfailure.h"

#include <dcmtk/dcmnet/cond.h>

#include <cerrno>
#include <cstring>

DcmFailureKind dcmConditionKind(const OFCondition& cond)
{
    if (cond.good())
        return DcmFailureKind::None;
    // Any failure outside the dcmnet module counts as a broken-off connection.
    if (cond.module() != OFM_dcmnet)
        return DcmFailureKind::BrokeOff;
    switch (cond.code()) {
    case DULC_ASSOCIATIONREJECTED:
        return DcmFailureKind::Rejected;
    case DULC_TCPINITERROR: {
        // DCMTK puts the system's message into the text; it may be in the
        // user's language, so the system's own text for the error is asked too.
        const char* text = cond.text();
        // Either text identifies a refusal; any other TCP initialisation error counts as no
        // answer.
        if (text && (std::strstr(text, "Connection refused") || std::strstr(text, std::strerror(ECONNREFUSED))))
            return DcmFailureKind::Refused;
        return DcmFailureKind::NoAnswer;
    }
    case DULC_READTIMEOUT:
    case DULC_UNKNOWNHOST:
        return DcmFailureKind::NoAnswer;
    default:
        return DcmFailureKind::BrokeOff;
    }
}

DcmRejectReason dcmRejectReasonOf(unsigned source, unsigned reason)
{
    // DCMTK keeps the source in the reason's high byte; the PDU has it apart.
    if (source != 1)
        return DcmRejectReason::Unknown;
    // Only the low byte is compared: reason 0x0103 gives CallingTitle and 0x0107 gives
    // CalledTitle. Any other reason, or a source other than 1, gives Unknown.
    switch (reason & 0xFFu) {
    case 3:
        return DcmRejectReason::CallingTitle;
    case 7:
        return DcmRejectReason::CalledTitle;
    default:
        return DcmRejectReason::Unknown;
    }
}

DcmFailureKind dcmStoreStatusKind(unsigned status)
{
    // The high byte or nibble decides. 0xA701 gives PeerBusy, and 0xA900 or 0xC012 gives
    // ObjectRefused. Anything else gives PeerRefused, 0x0000 included, since success is not
    // checked here.
    if ((status & 0xFF00u) == 0xA700u)
        return DcmFailureKind::PeerBusy;
    // Data set does not match the SOP class, cannot understand.
    if ((status & 0xFF00u) == 0xA900u || (status & 0xF000u) == 0xC000u)
        return DcmFailureKind::ObjectRefused;
    return DcmFailureKind::PeerRefused;
}

bool dcmFailureIsRecordings(DcmFailureKind kind)
{
    // True for exactly these three kinds.
    return kind == DcmFailureKind::Recording || kind == DcmFailureKind::ObjectRefused
        || kind == DcmFailureKind::NotMarked;
}

std::string dcmCutOffText(DcmCutOff cutOff, long long limit)
{
    // Example: Silence with limit 30 gives "the peer sent nothing for 30 s"; None gives an empty
    // text.
    const std::string figure = std::to_string(limit);
    switch (cutOff) {
    case DcmCutOff::Silence:
        return "the peer sent nothing for " + figure + " s";
    case DcmCutOff::Deadline:
        return "the peer did not finish within " + figure + " s";
    case DcmCutOff::Bytes:
        return "the peer sent more than " + figure + " bytes";
    case DcmCutOff::None:
        break;
    }
    return {};
}

const char* dcmFailureKindName(DcmFailureKind kind)
{
    switch (kind) {
    case DcmFailureKind::None: return "none";
    case DcmFailureKind::Settings: return "settings";
    case DcmFailureKind::Rejected: return "association rejected";
    case DcmFailureKind::Refused: return "connection refused";
    case DcmFailureKind::NoAnswer: return "no answer";
    case DcmFailureKind::BrokeOff: return "connection broke off";
    case DcmFailureKind::PeerBusy: return "peer out of resources";
    case DcmFailureKind::PeerRefused: return "peer refused";
    case DcmFailureKind::ObjectRefused: return "object refused";
    case DcmFailureKind::WrongPeerTitle: return "wrong peer AE title";
    case DcmFailureKind::NothingReceived: return "nothing received";
    case DcmFailureKind::LocalFolder: return "local folder";
    case DcmFailureKind::Recording: return "recording";
    case DcmFailureKind::NotMarked: return "sent, not marked";
    case DcmFailureKind::Unreadable: return "unreadable data";
    case DcmFailureKind::Other: return "other";
    case DcmFailureKind::CutOff: return "cut off";
    }
    // Reached only for a value outside the listed enumerators.
    return "other";
}

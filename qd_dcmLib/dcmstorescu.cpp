/*
 * Sends one DICOM file to a PACS as a C-STORE and reports the outcome as an error code,
 * m_errorText and a DcmFailure whose kind tells why it failed. sornhapStoreScu checks the file and
 * settings before any network use, opens the network with a CDcmNetGuard as its transport to bound
 * time, silence and bytes read, proposes storage presentation contexts through
 * addStoragePresentationContexts, requests the association, stores through storeScu, then releases
 * or aborts and frees the association and network. storeScu leaves its outcome in
 * m_unsuccessfulStoreEncountered, m_storeFailureCode, m_lastStatusCode and m_refusalReason, which
 * sornhapStoreScu turns into the failure kind. The DcmSendSteps steps are reached along the way.
 */
#include "dcmstorescu.h"

#include "dcmassocsetup.h"
#include "dcmboundedread.h"
#include "dcmnetconfig.h"
#include "dcmnetguard.h"
#include "dcmsendsteps.h"
#include "debuglog.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/ofstd/ofstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace {
const char* const kOp = "CDcmStoreScu::SornhapStoreScu ";

// Names the moments of the transfer: its first part out, and all of it out
// with the answer still to come.
void transferProgress(void*, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ*)
{
    // Only the second callback, the first one in the progressing state, names "sending", so the
    // step is reached once per transfer; the end state names "sent".
    if (progress->state == DIMSE_StoreProgressing && progress->callbackCount == 2)
        DcmSendSteps::reached("sending");
    else if (progress->state == DIMSE_StoreEnd)
        DcmSendSteps::reached("sent");
}

std::string statusText(unsigned int status)
{
    char hex[8];
    // Four hex digits, then DCMTK's name for the status: status 0 prints as "0000H (" followed by
    // that name and ")".
    std::snprintf(hex, sizeof(hex), "%04X", status & 0xFFFFu);
    return std::string(hex) + "H (" + DU_cstoreStatusString(static_cast<Uint16>(status)) + ")";
}
}

CDcmStoreScu::CDcmStoreScu() = default;

CDcmStoreScu::~CDcmStoreScu() = default;

void CDcmStoreScu::setTimeouts(int acseSeconds, int dimseSeconds)
{
    // Non-positive ACSE seconds keep the former value; DIMSE 0 means blocking waits with no
    // time-out, a positive value non-blocking waits bounded by it, and a negative value changes
    // neither.
    if (acseSeconds > 0)
        m_acseTimeout = acseSeconds;
    if (dimseSeconds == 0) {
        m_blockMode = DIMSE_BLOCKING;
        m_dimseTimeout = 0;
    } else if (dimseSeconds > 0) {
        m_blockMode = DIMSE_NONBLOCKING;
        m_dimseTimeout = dimseSeconds;
    }
}

int CDcmStoreScu::fail(int code, const std::string& text)
{
    // Each call overwrites the text, so the last failure reported in one send is the one the
    // caller reads.
    m_errorText = text;
    debugLogError(text);
    return code;
}

// Success, or a warning: B000H..BFFFH, 0107H (attribute list error) and
// 0116H (attribute value out of range).
bool CDcmStoreScu::isStoredStatus(unsigned int status)
{
    // Masking with F000H covers all of B000H..BFFFH in one test: B007H counts as stored, A700H
    // does not.
    return status == STATUS_Success || (status & 0xF000u) == 0xB000u || status == 0x0107u
        || status == 0x0116u;
}

int CDcmStoreScu::sornhapStoreScu(std::string fname, std::string peer, unsigned int peerPort,
                                  std::string aeScp, std::string aeScu)
{
    debugLog(2, "CDcmStoreScu::sornhapStoreScu(fname=" + fname + ", peer=" + peer + ", peerPort="
                    + uintToStdString(peerPort) + ", aeScp=" + aeScp + ", aeScu=" + aeScu);
    // Every result field is reset, so nothing from a former send on this object leaks into this
    // one's failure.
    m_errorText.clear();
    m_lastStatusCode = 0;
    m_unsuccessfulStoreEncountered = false;
    m_storeFailureCode = DCM_ERR_STORE_FAILED;
    m_refusalReason.clear();
    m_failure = DcmFailure();
    m_failure.calledTitle = aeScp;
    m_failure.callingTitle = aeScu;

    OFList<OFString> fileNameList;
    fileNameList.push_back(OFString(fname.c_str()));
    // The kind follows the stage reached: Settings while settings are checked, Other once they
    // pass, PeerRefused once associated; a return keeps the kind of its stage unless it sets
    // another.
    m_failure.kind = DcmFailureKind::Settings;
    if (!OFStandard::fileExists(OFFilename(fname.c_str()))) {
        // A file that isn't there is a local problem, not a fault of the settings or the peer.
        m_failure.kind = DcmFailureKind::LocalFolder;
        return fail(DCM_ERR_OPEN_FILE,
                    std::string(kOp) + "cannot access file: cannot access file: " + fname);
    }

    // Settings that would not fit their protocol fields are refused before
    // any network activity, never cut short; DCMTK refuses empty titles.
    const std::string initFailed = std::string(kOp) + "Association Initialization Failed";
    // A title one character over kMaxAeTitleLength is refused here rather than cut short in the
    // request.
    if (aeScu.empty() || aeScu.size() > kMaxAeTitleLength)
        return fail(DCM_ERR_ASSOC_REQUEST,
                    initFailed + ": calling AE title empty or longer than 16 characters: " + aeScu);
    if (aeScp.empty() || aeScp.size() > kMaxAeTitleLength)
        return fail(DCM_ERR_ASSOC_REQUEST,
                    initFailed + ": called AE title empty or longer than 16 characters: " + aeScp);
    if (peer.empty() || peerPort == 0 || peerPort > 65535)
        return fail(DCM_ERR_ASSOC_REQUEST, initFailed + ": no peer host or invalid port");
    char peerHost[kMaxHostNameLength];
    // Host and port go in one text: "pacs" and 104 give "pacs:104"; a result that fills peerHost
    // or more would be cut, so it is refused.
    const int peerLength = std::snprintf(peerHost, sizeof(peerHost), "%s:%u", peer.c_str(), peerPort);
    if (peerLength < 0 || static_cast<size_t>(peerLength) >= sizeof(peerHost))
        return fail(DCM_ERR_ASSOC_REQUEST, initFailed + ": peer host name too long");
    m_failure.kind = DcmFailureKind::Other;

    // Bounds every wait on the peer and follows what it sends; declared
    // before the network, which must not outlive it. A blocking wait is
    // bounded by the socket time-out, so that is its silence bound.
    const int silence = m_blockMode == DIMSE_NONBLOCKING ? m_dimseTimeout
                                                         : std::max(0, int(dcmSocketReceiveTimeout.get()));
    CDcmNetGuard guard(kDefaultTotalSeconds, silence, kMaxReadBytes);
    guard.setCancel(m_cancel);
    T_ASC_Network* net = nullptr;
    T_ASC_Parameters* params = nullptr;
    T_ASC_Association* assoc = nullptr;
    // What the guard knows of a broken exchange, for its error text.
    auto why = [&]() -> std::string {
        const CDcmNetGuard::Refusal refusal = guard.refusal();
        if (refusal.refused)
            return " (" + refusal.log + ")";
        if (m_failure.cutOff != DcmCutOff::None)
            return " (" + dcmCutOffText(m_failure.cutOff, m_failure.cutOffLimit) + ")";
        return {};
    };
    // A refusal of what the peer sent is the failure's reason, whatever
    // DCMTK made of the broken exchange.
    auto noteRefusal = [&] {
        const CDcmNetGuard::Refusal refusal = guard.refusal();
        if (!refusal.refused)
            return false;
        m_failure.kind = DcmFailureKind::Unreadable;
        m_failure.reason = refusal.reason;
        m_failure.cutOff = DcmCutOff::None;
        return true;
    };

    // Frees what exists so far; used by the set-up steps that fail.
    auto failSetup = [&](int code, const std::string& text) {
        dcmFreeAssociationSetup(&assoc, &params, &net);
        return fail(code, text);
    };

    // The connection and socket time-outs are process-wide in DCMTK: set once
    // for the whole program, never per call (another send may be running).
    DcmNetConfig::applyTimeout(m_acseTimeout);

    guard.start();
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, m_acseTimeout, &net);
    if (cond.good())
        cond = ASC_setTransportLayer(net, &guard, 0);
    if (cond.bad())
        return failSetup(DCM_ERR_INIT_NETWORK, std::string(kOp) + "initialize network failure");

    cond = ASC_createAssociationParameters(&params, m_maxReceivePDULength);
    if (cond.bad())
        return failSetup(DCM_ERR_ASSOC_REQUEST, initFailed);

    // Calling title first, then called title; no responding title is set.
    ASC_setAPTitles(params, aeScu.c_str(), aeScp.c_str(), nullptr);

    cond = ASC_setTransportLayerType(params, m_secureConnection);
    if (cond.bad())
        return failSetup(DCM_ERR_TRANSPORT_LAYER, std::string(kOp) + "Set Transport Layer Type Failed");

    char localHost[kMaxHostNameLength] = {};
    // Reading one byte less into a zeroed buffer keeps localHost terminated even when the name is
    // cut.
    gethostname(localHost, sizeof(localHost) - 1);
    ASC_setPresentationAddresses(params, localHost, peerHost);

    // The list starts empty, so the proposed classes come from the built-in storage table alone.
    OFList<OFString> sopClassUIDList;
    cond = addStoragePresentationContexts(params, sopClassUIDList);
    if (cond.bad())
        return failSetup(DCM_ERR_ADD_PRESENTATION_CONTEXT,
                         std::string(kOp) + "Setting Presentation Context Failed " + cond.text());

    cond = ASC_requestAssociation(net, params, &assoc);
    if (assoc)
        params = nullptr; // the association owns them from here on
    if (cond.bad()) {
        m_failure.kind = dcmConditionKind(cond);
        // A rejection keeps the source and reason the PACS gave; any other failure is explained by
        // the guard's refusal or, failing that, by describeBreak against the ACSE bound.
        if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters rej;
            // Read from the association when one exists, since it owns the parameters from then
            // on.
            ASC_getRejectParameters(assoc ? assoc->params : params, &rej);
            m_failure.rejectReason = dcmRejectReasonOf(unsigned(rej.source), unsigned(rej.reason));
            OFString rejText;
            debugLog(2, std::string("CDcmStoreScu::sornhapStoreScu() ")
                            + ASC_printRejectParameters(rejText, &rej).c_str());
            return failSetup(DCM_ERR_ASSOC_REJECTED, std::string(kOp) + "Association Rejected");
        }
        debugLog(2, std::string("CDcmStoreScu::sornhapStoreScu() ") + cond.text());
        if (!noteRefusal())
            guard.describeBreak(cond, m_acseTimeout, m_failure);
        return failSetup(DCM_ERR_ASSOC_REQUEST, std::string(kOp) + "Association Request Failed" + why());
    }

    m_failure.kind = DcmFailureKind::PeerRefused;
    // The PACS accepted the association but none of the proposed class and syntax pairs; the kind
    // stays PeerRefused.
    if (ASC_countAcceptedPresentationContexts(assoc->params) == 0)
        return failSetup(DCM_ERR_NO_ACCEPTED_CONTEXT,
                         std::string(kOp) + "No Acceptable Presentation Contexts");
    DcmSendSteps::reached("associated");

    // The one file is sent m_repeatCount times while each send succeeds; m_haltOnUnsuccessfulStore
    // stops the repeats after a failure.
    OFListIterator(OFString) iter = fileNameList.begin();
    while (iter != fileNameList.end() && cond.good()) {
        for (int n = 0; n < m_repeatCount && cond.good(); ++n) {
            if (m_haltOnUnsuccessfulStore && m_unsuccessfulStoreEncountered)
                break;
            cond = storeScu(assoc, *iter);
        }
        ++iter;
    }

    // Once the peer has answered with success or a warning the object is on the
    // archive: a failed teardown is logged but must not report it unsent, or
    // the sender would store it again.
    const bool stored = !m_unsuccessfulStoreEncountered;
    if (stored)
        DcmSendSteps::reached("answered");
    // m_onStored runs right after the answer and before any teardown step, so nothing that follows
    // can keep it from running.
    if (stored && m_onStored)
        m_onStored();
    int result = stored ? DCM_OK : m_storeFailureCode;
    // Kind by cause: a refusing status maps through dcmStoreStatusKind; a broken exchange is
    // either a guard refusal or a break described against the silence bound (the ACSE bound when
    // silence is 0); a load that gave a reason is the recording's own fault; a missing context
    // keeps PeerRefused; anything else is Other.
    if (stored)
        m_failure.kind = DcmFailureKind::None;
    else if (m_storeFailureCode == DCM_ERR_STORE_REFUSED)
        m_failure.kind = dcmStoreStatusKind(m_lastStatusCode);
    else if (m_storeFailureCode == DCM_ERR_STORE_FAILED && !noteRefusal())
        guard.describeBreak(cond, silence > 0 ? silence : m_acseTimeout, m_failure);
    else if (!m_refusalReason.empty()) {
        // The file itself: the recording is set aside, the reason told.
        m_failure.kind = DcmFailureKind::Recording;
        m_failure.reason = m_refusalReason;
    } else if (m_storeFailureCode != DCM_ERR_NO_ACCEPTED_CONTEXT)
        m_failure.kind = DcmFailureKind::Other;
    // The last answered status is kept whatever the outcome; it stays 0 when the PACS never
    // answered.
    m_failure.status = m_lastStatusCode;
    // Only a refusal sets the error text here; the branches below give the text of other failures.
    if (!stored && m_storeFailureCode == DCM_ERR_STORE_REFUSED)
        fail(DCM_ERR_STORE_REFUSED,
             std::string(kOp) + "Store Refused: status " + statusText(m_lastStatusCode));
    bool teardownFailure = false;
    // After a stored answer, teardown failures are only logged; before one, the first teardown
    // failure sets the result and later ones are only logged, so the first cause stands.
    auto teardownFailed = [&](int code, const std::string& text) {
        if (stored || teardownFailure) {
            debugLogError(text);
            return;
        }
        teardownFailure = true;
        result = fail(code, text);
    };

    // A normal end releases the association, or aborts it when m_abortAssociation is set.
    if (cond == EC_Normal) {
        if (m_abortAssociation) {
            if (ASC_abortAssociation(assoc).bad())
                teardownFailed(DCM_ERR_ABORT_ASSOC, std::string(kOp) + "Association Abort Failed 3");
        } else if (ASC_releaseAssociation(assoc).bad()) {
            teardownFailed(DCM_ERR_RELEASE_ASSOC, std::string(kOp) + "Association Release Failed");
        }
    } else if (cond == DUL_PEERREQUESTEDRELEASE) {
        fail(result, std::string(kOp) + "Protocol Error: Peer requested release - Aborting Association");
        if (ASC_abortAssociation(assoc).bad())
            teardownFailed(DCM_ERR_ABORT_ASSOC, std::string(kOp) + "Association Abort Failed: ");
    } else if (cond == DUL_PEERABORTEDASSOCIATION) {
        // The connection is gone; where this side ended it, it says why.
        const std::string reason = why();
        // Without a cause from this side the peer ended it; otherwise the guard's or the cut-off's
        // reason is told.
        fail(result, std::string(kOp)
                         + (reason.empty() ? std::string("Peer Aborted Association")
                                           : "Store Scu Failed, Aborting Association" + reason));
    } else {
        // Any other broken condition is reported with what the guard knows and the association is
        // aborted.
        fail(result, std::string(kOp) + "Store Scu Failed, Aborting Association" + why());
        if (ASC_abortAssociation(assoc).bad())
            teardownFailed(DCM_ERR_ABORT_ASSOC, std::string(kOp) + "Association Abort Failed 3");
    }

    // Destroy and drop run on every path past the association, and each pointer is nulled once
    // freed.
    cond = ASC_destroyAssociation(&assoc);
    assoc = nullptr;
    if (cond.bad())
        teardownFailed(DCM_ERR_DESTROY_ASSOC,
                       std::string(kOp) + "destroyAssociation failed, " + cond.text());
    cond = ASC_dropNetwork(&net);
    net = nullptr;
    if (cond.bad())
        teardownFailed(DCM_ERR_DROP_NETWORK, std::string(kOp) + "dropNetwork failed, " + cond.text());
    return result;
}

OFCondition CDcmStoreScu::addStoragePresentationContexts(T_ASC_Parameters* params,
                                                         OFList<OFString>& sopClasses)
{
    // The preferred syntax follows the host's byte order, the other two follow.
    OFString preferredTransferSyntax;
    // On a little-endian host with no syntax chosen, explicit little endian is preferred and the
    // fallbacks are explicit big endian then implicit little endian, because remove takes the
    // preferred out of the three.
    if (m_networkTransferSyntax == EXS_Unknown) {
        preferredTransferSyntax = (gLocalByteOrder == EBO_LittleEndian)
            ? UID_LittleEndianExplicitTransferSyntax
            : UID_BigEndianExplicitTransferSyntax;
    } else {
        preferredTransferSyntax = DcmXfer(m_networkTransferSyntax).getXferID();
    }

    OFList<OFString> fallbackSyntaxes;
    fallbackSyntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    fallbackSyntaxes.push_back(UID_BigEndianExplicitTransferSyntax);
    fallbackSyntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    fallbackSyntaxes.remove(preferredTransferSyntax);

    OFList<OFString> sopClassList(sopClasses);
    if (!m_proposeOnlyRequiredPresentationContexts) {
        for (int i = 0; i < numberOfDcmShortSCUStorageSOPClassUIDs; ++i)
            sopClassList.push_back(dcmShortSCUStorageSOPClassUIDs[i]);
    }

    // Each class once, at its first place.
    OFList<OFString> uniqueSopClasses;
    // Keeps the first place of each class in order; a class named twice is proposed once.
    for (OFListIterator(OFString) s = sopClassList.begin(); s != sopClassList.end(); ++s) {
        bool seen = false;
        for (OFListIterator(OFString) u = uniqueSopClasses.begin(); u != uniqueSopClasses.end(); ++u)
            if (*u == *s)
                seen = true;
        if (!seen)
            uniqueSopClasses.push_back(*s);
    }

    auto addContext = [&](int pid, const OFString& abstractSyntax,
                          const OFList<OFString>& syntaxes) -> OFCondition {
        // Context ids are odd and at most 255, so 128 contexts fit: 128 classes with combined
        // syntaxes, 64 classes otherwise, with two contexts each.
        if (pid > 255) {
            debugLogError("CDcmStoreScu::addStoragePresentationContexts() Too many presentation contexts");
            return ASC_BADPRESENTATIONCONTEXTID;
        }
        const char* list[3] = {};
        int count = 0;
        // The syntax list handed on is cut at three entries.
        for (OFListConstIterator(OFString) t = syntaxes.begin(); t != syntaxes.end() && count < 3; ++t)
            list[count++] = t->c_str();
        return ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(pid),
                                          abstractSyntax.c_str(), list, count);
    };

    OFList<OFString> preferredOnly;
    preferredOnly.push_back(preferredTransferSyntax);
    OFList<OFString> combined(preferredOnly);
    for (OFListIterator(OFString) t = fallbackSyntaxes.begin(); t != fallbackSyntaxes.end(); ++t)
        combined.push_back(*t);

    OFCondition cond = EC_Normal;
    // Ids start at 1 and step by 2, keeping every id odd.
    int pid = 1;
    for (OFListIterator(OFString) s = uniqueSopClasses.begin();
         s != uniqueSopClasses.end() && cond.good(); ++s) {
        // Combined gives one context per class holding all syntaxes; otherwise each class gets
        // two, one with the preferred syntax only and one with the fallbacks, so the PACS can
        // accept either.
        if (m_combineProposedTransferSyntaxes) {
            cond = addContext(pid, *s, combined);
            pid += 2;
        } else {
            cond = addContext(pid, *s, preferredOnly);
            pid += 2;
            if (cond.good()) {
                cond = addContext(pid, *s, fallbackSyntaxes);
                pid += 2;
            }
        }
    }
    return cond;
}

OFCondition CDcmStoreScu::storeScu(T_ASC_Association* assoc, const OFString& fname)
{
    const std::string path(fname.c_str());
    const DIC_US msgId = assoc->nextMsgID++;
    // Set as failed until the PACS answers with a stored status, so every early return below
    // reports the store as failed.
    m_unsuccessfulStoreEncountered = true;
    m_storeFailureCode = DCM_ERR_STORE_FAILED;

    // Even a file of our own is followed before DCMTK parses it.
    DcmFileFormat dcmff;
    const DcmBoundedLoad load = dcmLoadBounded(path, *dcmff.getDataset());
    if (!load.loaded()) {
        debugLogError("CDcmStoreScu::storeScu() Bad DICOM file: " + path);
        debugLogError("CDcmStoreScu::storeScu() " + load.log);
        // The load's code and reason reach sornhapStoreScu, which sets the recording aside when a
        // reason is given.
        m_storeFailureCode = load.code();
        m_refusalReason = load.reason;
        return DIMSE_BADDATA;
    }
    OFCondition cond = EC_Normal;

    DIC_UI sopClass = {};
    DIC_UI sopInstance = {};
    if (!DU_findSOPClassAndInstanceInDataSet(dcmff.getDataset(), sopClass, sizeof(sopClass),
                                             sopInstance, sizeof(sopInstance), m_correctUidPadding)) {
        debugLogError("CDcmStoreScu::storeScu() No SOP Class or Instance UID in file: " + path);
        // A file without both UIDs can't be sent at all and is reported with the open-file code.
        m_storeFailureCode = DCM_ERR_OPEN_FILE;
        return DIMSE_BADDATA;
    }

    DcmXfer fileXfer(dcmff.getDataset()->getOriginalXfer());
    T_ASC_PresentationContextID presId;
    // A known transfer syntax picks a context accepted for that syntax, so the data goes as
    // stored; otherwise any context accepted for the class serves.
    if (fileXfer.getXfer() != EXS_Unknown)
        presId = ASC_findAcceptedPresentationContextID(assoc, sopClass, fileXfer.getXferID());
    else
        presId = ASC_findAcceptedPresentationContextID(assoc, sopClass);
    // Id 0 means the PACS accepted no context that fits this file.
    if (presId == 0) {
        debugLogError("CDcmStoreScu::storeScu() No presentation context");
        m_storeFailureCode = DCM_ERR_NO_ACCEPTED_CONTEXT;
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    }
    T_ASC_PresentationContext pc;
    ASC_findAcceptedPresentationContext(assoc->params, presId, &pc);

    T_DIMSE_C_StoreRQ req;
    std::memset(&req, 0, sizeof(req));
    req.MessageID = msgId;
    OFStandard::strlcpy(req.AffectedSOPClassUID, sopClass, sizeof(req.AffectedSOPClassUID));
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, sopInstance, sizeof(req.AffectedSOPInstanceUID));
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_LOW;
    debugLog(2, "CDcmStoreScu::storeScu() Sending Store Request: MsgID=" + uintToStdString(msgId));

    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    DcmDataset* statusDetail = nullptr;
    // The wait is derived from m_dimseTimeout through dcmWaitPastSilence while the guard bounds
    // the silence; the file size is passed for progress.
    cond = DIMSE_storeUser(assoc, presId, &req, nullptr, dcmff.getDataset(), transferProgress, nullptr,
                           m_blockMode, dcmWaitPastSilence(m_dimseTimeout), &rsp, &statusDetail, nullptr,
                           static_cast<long>(OFStandard::getFileSize(OFFilename(fname.c_str()))));

    // A good condition means an answer came: a stored status clears the failure, any other status
    // is a refusal, and the status is kept either way; a bad condition leaves
    // DCM_ERR_STORE_FAILED, a broken exchange.
    if (cond.good()) {
        if (isStoredStatus(rsp.DimseStatus)) {
            m_unsuccessfulStoreEncountered = false;
            debugLog(2, "CDcmStoreScu::storeScu() ECG successfully stored !");
        } else {
            m_storeFailureCode = DCM_ERR_STORE_REFUSED;
        }
        m_lastStatusCode = rsp.DimseStatus;
    } else {
        debugLogError("CDcmStoreScu::storeScu() Store Failed, file: " + path);
    }

    // The status detail belongs to this caller and is deleted once it is logged.
    if (statusDetail) {
        std::ostringstream detail;
        statusDetail->print(detail);
        debugLog(2, "CDcmStoreScu::storeScu() Status Detail: " + detail.str());
        delete statusDetail;
    }
    return cond;
}

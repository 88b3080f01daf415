#include "dicomrig.h"

#include "nestedobjects.h"

// The stand-ins of the rig: peers of our own for what DCMTK's tools and
// Orthanc never send.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QString>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace dicomrig {

// ----------------------------------------------------------------- FindPeer

namespace {

// Makes plain TCP connections and remembers the last one, so the peer can
// write bytes that DCMTK would never send.
class RecordingLayer : public DcmTransportLayer
{
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType socket, OFBool secure) override
    {
        if (secure)
            return nullptr;
        last = new DcmTCPConnection(socket);
        return last;
    }
    DcmTransportConnection* last = nullptr;
};

void put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<unsigned char>& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

void putBigEndian32(std::vector<unsigned char>& out, quint32 v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back((v >> (8 * i)) & 0xFF);
}

// One element in implicit VR little endian.
void element(std::vector<unsigned char>& out, unsigned group, unsigned elem, const std::string& value)
{
    std::string v = value;
    if (v.size() % 2)
        v.push_back('\0');
    put16(out, group);
    put16(out, elem);
    put32(out, static_cast<quint32>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
}

void element16(std::vector<unsigned char>& out, unsigned group, unsigned elem, unsigned value)
{
    put16(out, group);
    put16(out, elem);
    put32(out, 2);
    put16(out, value);
}

}

FindPeer::~FindPeer()
{
    stop();
}

bool FindPeer::start(const QString& aeTitle)
{
    stop();
    if (!openAcceptor(aeTitle, 0))
        return false;
    m_layer = new RecordingLayer;
    ASC_setTransportLayer(m_net, m_layer, 0);
    startThread([this] { run(); });
    return true;
}

void FindPeer::stop()
{
    closeAcceptor();
    delete m_layer;
    m_layer = nullptr;
}

QString FindPeer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRequest;
}

void FindPeer::run()
{
    static const char* implicit[] = {UID_LittleEndianImplicitTransferSyntax};
    static const char* explicitFirst[] = {UID_LittleEndianExplicitTransferSyntax,
                                          UID_LittleEndianImplicitTransferSyntax};
    static const char* models[] = {UID_FINDModalityWorklistInformationModel,
                                   UID_FINDStudyRootQueryRetrieveInformationModel};
    acceptLoop(
        [this](T_ASC_Parameters* params) {
            m_sent = 0;
            if (m_explicitVr)
                ASC_acceptContextsWithPreferredTransferSyntaxes(params, models, 2, explicitFirst, 2);
            else
                ASC_acceptContextsWithPreferredTransferSyntaxes(params, models, 2, implicit, 1);
        },
        [this](T_ASC_Association* assoc) { serve(assoc); });
}

void FindPeer::serve(T_ASC_Association* assoc)
{
    while (!m_stop) {
        T_DIMSE_Message msg;
        T_ASC_PresentationContextID presId = 0;
        OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &msg, nullptr);
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (cond.bad())
            return;
        if (msg.CommandField == DIMSE_C_FIND_RQ) {
            DcmDataset* identifiers = nullptr;
            T_ASC_PresentationContextID dataPresId = 0;
            if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataPresId, &identifiers,
                                             nullptr, nullptr).bad())
                return;
            std::ostringstream dump;
            identifiers->print(dump);
            delete identifiers;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastRequest = QString::fromStdString(dump.str());
            }
            ++m_requests;
            answer(assoc, presId, msg.msg.CFindRQ);
            if (m_mode != Mode::Answer && m_mode != Mode::Oversized
                && m_mode != Mode::FailStatus && m_mode != Mode::Nested) {
                // Wait for the requestor to give up, then hang up.
                while (!m_stop && !ASC_dataWaiting(assoc, 1))
                    ;
                ASC_abortAssociation(assoc);
                return;
            }
        } else if (msg.CommandField != DIMSE_C_CANCEL_RQ) {
            ASC_abortAssociation(assoc);
            return;
        }
    }
}

namespace {

bool writeAll(DcmTransportConnection* connection, const std::vector<unsigned char>& bytes)
{
    if (!connection)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = connection->write(const_cast<unsigned char*>(bytes.data()) + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A command set in implicit VR little endian, its group length first.
std::vector<unsigned char> commandSet(const std::vector<unsigned char>& body)
{
    std::vector<unsigned char> cmd;
    put16(cmd, 0x0000);
    put16(cmd, 0x0000);
    put32(cmd, 4);
    put32(cmd, static_cast<quint32>(body.size()));
    cmd.insert(cmd.end(), body.begin(), body.end());
    return cmd;
}

// A pending C-FIND-RSP command set that announces a data set.
std::vector<unsigned char> pendingFindResponse(const T_DIMSE_C_FindRQ& request)
{
    std::vector<unsigned char> body;
    element(body, 0x0000, 0x0002, request.AffectedSOPClassUID);
    element16(body, 0x0000, 0x0100, DIMSE_C_FIND_RSP);
    element16(body, 0x0000, 0x0120, request.MessageID);
    element16(body, 0x0000, 0x0800, 0x0000);
    element16(body, 0x0000, 0x0900, STATUS_Pending);
    return commandSet(body);
}

// The command set of a C-STORE request for instance, or of another command
// in its place.
std::vector<unsigned char> storeCommand(unsigned command, const std::string& instance)
{
    std::vector<unsigned char> body;
    element(body, 0x0000, 0x0002, UID_GeneralECGWaveformStorage);
    element16(body, 0x0000, 0x0100, command);
    element16(body, 0x0000, 0x0110, 1);
    element16(body, 0x0000, 0x0700, 0);
    element16(body, 0x0000, 0x0800, 0x0000);
    if (command == DIMSE_C_STORE_RQ)
        element(body, 0x0000, 0x1000, instance);
    return commandSet(body);
}

// A storage association of the move peer's own to the destination, its bytes
// passing through layer; null, with nothing left open, when it is refused.
T_ASC_Association* requestStorage(T_ASC_Network** net, RecordingLayer& layer, const QString& callingAe,
                                  const QString& calledAe, quint16 port)
{
    *net = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, net).bad())
        return nullptr;
    ASC_setTransportLayer(*net, &layer, 0);
    T_ASC_Parameters* params = nullptr;
    ASC_createAssociationParameters(&params, 16384);
    ASC_setAPTitles(params, callingAe.toLatin1().constData(), calledAe.toLatin1().constData(), nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* xfers[] = {UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_GeneralECGWaveformStorage, xfers, 1);
    T_ASC_Association* assoc = nullptr;
    if (ASC_requestAssociation(*net, params, &assoc).good())
        return assoc;
    if (assoc)
        ASC_destroyAssociation(&assoc);
    else
        ASC_destroyAssociationParameters(&params);
    ASC_dropNetwork(net);
    return nullptr;
}

} // namespace

bool sendPdvFragments(DcmTransportConnection* connection, T_ASC_PresentationContextID presId, bool command,
                      const std::vector<unsigned char>& data)
{
    const size_t chunk = 16000;
    size_t pos = 0;
    do {
        const size_t n = std::min(chunk, data.size() - pos);
        const bool last = pos + n == data.size();
        std::vector<unsigned char> pdu{0x04, 0x00};
        putBigEndian32(pdu, static_cast<quint32>(n + 6));
        putBigEndian32(pdu, static_cast<quint32>(n + 2));
        pdu.push_back(presId);
        pdu.push_back(static_cast<unsigned char>((command ? 0x01 : 0x00) | (last ? 0x02 : 0x00)));
        pdu.insert(pdu.end(), data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n));
        if (!writeAll(connection, pdu))
            return false;
        pos += n;
    } while (pos < data.size());
    return true;
}

bool FindPeer::sendRaw(const std::vector<unsigned char>& bytes)
{
    return writeAll(static_cast<RecordingLayer*>(m_layer)->last, bytes);
}

bool FindPeer::sendPdv(T_ASC_PresentationContextID presId, bool command,
                       const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> pdu{0x04, 0x00};
    putBigEndian32(pdu, static_cast<quint32>(data.size() + 6));
    putBigEndian32(pdu, static_cast<quint32>(data.size() + 2));
    pdu.push_back(presId);
    pdu.push_back(command ? 0x03 : 0x02); // last fragment
    pdu.insert(pdu.end(), data.begin(), data.end());
    return sendRaw(pdu);
}

void FindPeer::answer(T_ASC_Association* assoc, T_ASC_PresentationContextID presId,
                      T_DIMSE_C_FindRQ& request)
{
    auto pending = [&](DcmDataset* identifiers, unsigned short finalStatus = STATUS_Success) {
        T_DIMSE_C_FindRSP rsp;
        std::memset(&rsp, 0, sizeof(rsp));
        rsp.MessageIDBeingRespondedTo = request.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.AffectedSOPClassUID,
                            sizeof(rsp.AffectedSOPClassUID));
        rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = identifiers ? STATUS_Pending : finalStatus;
        rsp.DataSetType = identifiers ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        const bool ok = DIMSE_sendFindResponse(assoc, presId, &request, &rsp, identifiers, nullptr).good();
        if (ok && identifiers)
            ++m_sent;
        return ok;
    };
    auto simple = [&](int i) {
        DcmDataset ds;
        ds.putAndInsertString(DCM_PatientName, QString("Endless^Pet%1").arg(i).toLatin1().constData());
        ds.putAndInsertString(DCM_PatientID, QString("E%1").arg(i).toLatin1().constData());
        return pending(&ds);
    };

    switch (m_mode) {
    case Mode::Answer:
        for (int i = 0; i < m_count && !m_stop; ++i) {
            DcmDataset ds;
            if (m_filler)
                m_filler(i, ds);
            if (!pending(&ds))
                return;
        }
        pending(nullptr);
        return;
    case Mode::Oversized: {
        DcmDataset ds;
        const std::string big(static_cast<size_t>(m_oversizeBytes), 'A');
        ds.putAndInsertString(DCM_PatientName, ("Huge^" + big).c_str());
        if (pending(&ds))
            pending(nullptr);
        return;
    }
    case Mode::Endless:
        for (int i = 0; !m_stop && simple(i); ++i)
            ;
        return;
    case Mode::Silent:
        return;
    case Mode::FailStatus:
        if (simple(0))
            pending(nullptr, 0xC000);
        return;
    case Mode::Nested: {
        // A pending response whose identifier (implicit VR, as accepted)
        // holds a private sequence nested m_nestDepth levels deep.
        if (!sendPdv(presId, true, pendingFindResponse(request)))
            return;
        std::vector<unsigned char> data;
        element(data, 0x0010, 0x0010, "Deep^Rex");
        element(data, 0x0010, 0x0020, "D1");
        const std::vector<unsigned char> nest = nested::privateNest(m_nestDepth, nested::Encoding{false, false});
        data.insert(data.end(), nest.begin(), nest.end());
        if (!sendPdvFragments(static_cast<RecordingLayer*>(m_layer)->last, presId, false, data))
            return;
        ++m_sent;
        pending(nullptr);
        return;
    }
    case Mode::Trickle: {
        if (!sendPdv(presId, true, pendingFindResponse(request)))
            return;
        // One P-DATA-TF unit of empty elements, so slowly it never ends.
        std::vector<unsigned char> head{0x04, 0x00};
        putBigEndian32(head, 16006);
        putBigEndian32(head, 16002);
        head.push_back(presId);
        head.push_back(0x02);
        if (!sendRaw(head))
            return;
        for (int i = 0; i < 16000 && !m_stop; ++i) {
            if (!sendRaw({0x00}))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return;
    }
    case Mode::Malformed:
    case Mode::HugeLength: {
        if (!sendPdv(presId, true, pendingFindResponse(request)))
            return;
        if (m_mode == Mode::HugeLength) {
            std::vector<unsigned char> pdu{0x04, 0x00};
            putBigEndian32(pdu, m_hugeLength);
            pdu.push_back(0x00);
            pdu.push_back(0x00);
            sendRaw(pdu);
            return;
        }
        // Patient ID fine, then a name announced far longer than what follows.
        std::vector<unsigned char> data;
        element(data, 0x0010, 0x0020, "P1");
        put16(data, 0x0010);
        put16(data, 0x0010);
        put32(data, 0x7FFFFFF0u);
        for (char c : std::string("Trunc^Ated"))
            data.push_back(static_cast<unsigned char>(c));
        sendPdv(presId, false, data);
        return;
    }
    }
}

// ----------------------------------------------------------------- MovePeer

MovePeer::~MovePeer()
{
    stop();
}

bool MovePeer::start(const QString& aeTitle)
{
    stop();
    if (!openAcceptor(aeTitle, 0))
        return false;
    startThread([this] { run(); });
    return true;
}

void MovePeer::stop()
{
    closeAcceptor();
}

QString MovePeer::storeOutput() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storeOutput;
}

void MovePeer::run()
{
    static const char* xfers[] = {UID_LittleEndianExplicitTransferSyntax,
                                  UID_LittleEndianImplicitTransferSyntax};
    static const char* models[] = {UID_FINDStudyRootQueryRetrieveInformationModel,
                                   UID_MOVEStudyRootQueryRetrieveInformationModel};
    acceptLoop(
        [](T_ASC_Parameters* params) {
            ASC_acceptContextsWithPreferredTransferSyntaxes(params, models, 2, xfers, 2);
        },
        [this](T_ASC_Association* assoc) { serve(assoc); });
}

void MovePeer::serve(T_ASC_Association* assoc)
{
    while (!m_stop) {
        T_DIMSE_Message msg;
        T_ASC_PresentationContextID presId = 0;
        OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &msg, nullptr);
        if (cond == DIMSE_NODATAAVAILABLE)
            continue;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
            return;
        }
        if (cond.bad() || msg.CommandField != DIMSE_C_MOVE_RQ) {
            ASC_abortAssociation(assoc);
            return;
        }
        DcmDataset* identifiers = nullptr;
        T_ASC_PresentationContextID dataPresId = 0;
        if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataPresId, &identifiers,
                                         nullptr, nullptr).bad())
            return;
        delete identifiers;
        if (m_mode == Mode::Silent) {
            while (!m_stop && !ASC_dataWaiting(assoc, 1))
                ;
            ASC_abortAssociation(assoc);
            return;
        }
        if (m_duringMove)
            m_duringMove();
        QString out;
        int failed = 0;
        int sent = m_files.size();
        if (m_mode == Mode::StoreNested) {
            sent = 1;
            failed = storeNested() ? 0 : 1;
        } else if (m_mode == Mode::HostileStore) {
            // Claims the study arrived whatever happened.
            storeHostile();
            sent = 1;
        } else if (!m_files.isEmpty()) {
            QStringList args{"-aet", aeTitle(), "-aec", m_destAe, "127.0.0.1",
                             QString::number(m_destPort)};
            if (runTool("storescu", args + m_files, &out) != 0)
                failed = m_files.size();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_storeOutput = out;
        }
        if (m_mode == Mode::AbortAfterStore) {
            ASC_abortAssociation(assoc);
            ++m_served;
            return;
        }
        if (m_mode == Mode::ReleaseAfterStore || m_mode == Mode::CloseAfterStore) {
            if (m_mode == Mode::ReleaseAfterStore) {
                // An acceptor's release request, written by hand; the
                // requestor's reply (or its end) read and dropped.
                DcmTransportConnection* connection = DUL_getTransportConnection(assoc->DULassociation);
                if (connection && writeAll(connection, {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0})) {
                    unsigned char scratch[256];
                    if (connection->networkDataAvailable(5))
                        connection->read(scratch, sizeof(scratch));
                }
            }
            ASC_dropAssociation(assoc);
            ++m_served;
            return;
        }
        T_DIMSE_C_MoveRSP rsp;
        std::memset(&rsp, 0, sizeof(rsp));
        rsp.DimseStatus = failed ? STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures
                                 : STATUS_Success;
        rsp.NumberOfCompletedSubOperations = static_cast<DIC_US>(sent - failed);
        rsp.NumberOfFailedSubOperations = static_cast<DIC_US>(failed);
        DIMSE_sendMoveResponse(assoc, presId, &msg.msg.CMoveRQ, &rsp, nullptr, nullptr);
        ++m_served;
    }
}

void MovePeer::storeHostile()
{
    T_ASC_Network* net = nullptr;
    RecordingLayer layer;
    T_ASC_Association* assoc = requestStorage(&net, layer, aeTitle(), m_destAe, m_destPort);
    if (!assoc)
        return;
    DcmTransportConnection* connection = layer.last;
    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(assoc, UID_GeneralECGWaveformStorage);
    const std::vector<unsigned char> releaseRq{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    const std::vector<unsigned char> abortRq{0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    // Whatever the receiver says next (its abort, its release reply), read
    // and dropped; a bounded wait.
    auto readReply = [&] {
        unsigned char scratch[256];
        if (connection->networkDataAvailable(5))
            connection->read(scratch, sizeof(scratch));
    };
    const std::string instance = "1.2.826.0.1.3680043.10.1138.9.1";
    auto storeRequest = [&](unsigned command) {
        return sendPdvFragments(connection, presId, true, storeCommand(command, instance));
    };
    bool holdOpen = true;
    switch (m_hostile) {
    case Hostile::UnfinishableElement: {
        nested::Writer data;
        data.text(0x0008, 0x0016, "UI", UID_GeneralECGWaveformStorage);
        data.text(0x0008, 0x0018, "UI", instance);
        data.text(0x0009, 0x0010, "LO", "MALVORANT TEST");
        data.header(0x0009, 0x1010, "OB", 0xE000FFFEu);
        data.raw(std::vector<unsigned char>(32, 0x55));
        if (presId != 0 && storeRequest(DIMSE_C_STORE_RQ) && sendPdvFragments(connection, presId, false, data.bytes())) {
            readReply();
            writeAll(connection, releaseRq);
        }
        break;
    }
    case Hostile::UnknownCommand:
        if (presId != 0 && storeRequest(DIMSE_C_FIND_RQ)) {
            readReply();
            writeAll(connection, releaseRq);
        }
        break;
    case Hostile::ReleaseThenHold:
        writeAll(connection, releaseRq);
        readReply();
        break;
    case Hostile::SilentThenClose:
        break;
    case Hostile::CloseAtOnce:
        holdOpen = false;
        break;
    case Hostile::Abort:
        writeAll(connection, abortRq);
        break;
    case Hostile::HugePdu:
        writeAll(connection, {0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
        break;
    }
    if (holdOpen) {
        for (int waited = 0; waited < m_holdMs && !m_stop; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closes the connection without a word of its own.
    ASC_dropAssociation(assoc);
    ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
    if (!holdOpen) {
        for (int waited = 0; waited < m_holdMs && !m_stop; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool MovePeer::storeNested()
{
    // A storage association of its own, its bytes written by hand: DCMTK's
    // writer recurses as its reader does.
    T_ASC_Network* net = nullptr;
    RecordingLayer layer;
    T_ASC_Association* assoc = requestStorage(&net, layer, aeTitle(), m_destAe, m_destPort);
    if (!assoc)
        return false;
    bool stored = false;
    const T_ASC_PresentationContextID presId =
        ASC_findAcceptedPresentationContextID(assoc, UID_GeneralECGWaveformStorage);
    const std::string instance = "1.2.826.0.1.3680043.10.1138.7.1";
    nested::Writer data;
    data.text(0x0008, 0x0016, "UI", UID_GeneralECGWaveformStorage);
    data.text(0x0008, 0x0018, "UI", instance);
    data.text(0x0010, 0x0010, "PN", "Deep^Rex");
    data.raw(nested::privateNest(m_nestDepth));
    if (presId != 0 && sendPdvFragments(layer.last, presId, true, storeCommand(DIMSE_C_STORE_RQ, instance))
        && sendPdvFragments(layer.last, presId, false, data.bytes())) {
        T_DIMSE_Message rsp;
        T_ASC_PresentationContextID rspId = 0;
        stored = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 30, &rspId, &rsp, nullptr).good()
            && rsp.CommandField == DIMSE_C_STORE_RSP && rsp.msg.CStoreRSP.DimseStatus == STATUS_Success;
    }
    if (stored)
        ASC_releaseAssociation(assoc);
    else
        ASC_abortAssociation(assoc);
    ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
    return stored;
}

} // namespace dicomrig

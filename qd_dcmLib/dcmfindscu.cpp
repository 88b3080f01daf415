#include "dcmfindscu.h"

#include "dcmnetconfig.h"
#include "dcmnetguard.h"
#include "dcmtexts.h"
#include "dcmvalues.h"
#include "debuglog.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dul.h>

#include <QString>

#include <cstdio>
#include <initializer_list>
#include <vector>

namespace {

// Filled by the callback on the querying thread and read by the same thread
// after the query; one query runs at a time.
std::vector<NsCDcmFindScu::TResponseRecord>& responseList()
{
    static std::vector<NsCDcmFindScu::TResponseRecord> list;
    return list;
}

// The Specific Character Set key of a query: a key beyond ASCII is UTF-8 and
// the query says so (a peer reads unnamed text as ASCII or Latin-1 and would
// match nothing); otherwise asked for as a return key.
OFString characterSetKey(std::initializer_list<const std::string*> keys)
{
    for (const std::string* key : keys)
        for (unsigned char c : *key)
            if (c >= 0x80)
                return "(0008,0005)=ISO_IR 192";
    return "(0008,0005)";
}

// A text of an answer as the tables keep it; bytes nothing decoded never
// reach a row.
std::string textOf(DcmItem* item, const DcmTexts::TextReader& reader, const DcmTagKey& tag,
                   bool searchIntoSub = false)
{
    return reader.text(DcmTexts::rawValue(*item, tag, searchIntoSub));
}

}

namespace NsCDcmFindScu {

std::string nameAfterCaret(const std::string& name)
{
    const size_t caret = name.find('^');
    if (caret == std::string::npos || caret + 1 == name.size())
        return name;
    return name.substr(caret + 1);
}

std::string nameBeforeCaret(const std::string& name)
{
    const size_t caret = name.find('^');
    if (caret == std::string::npos || caret + 1 == name.size())
        return {};
    return name.substr(0, caret);
}

namespace {

// DICOM wildcard matching: `*` any run of characters, `?` one character.
bool wildcardMatch(const QString& pattern, const QString& text)
{
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

}

bool nameMatchesSearch(const std::string& storedName, const std::string& search)
{
    // What the key "*search*" asked the peer, looked for in the animal's name
    // of each component group only; both read composed (NFC) and case-folded.
    auto comparable = [](const std::string& text) {
        return QString::fromUtf8(text.data(), qsizetype(text.size()))
            .normalized(QString::NormalizationForm_C)
            .toCaseFolded();
    };
    const QString pattern = QLatin1Char('*') + comparable(search) + QLatin1Char('*');
    for (const std::string& group : DcmTexts::componentGroups(storedName)) {
        if (wildcardMatch(pattern, comparable(nameAfterCaret(group))))
            return true;
    }
    return false;
}

bool isValidUid(const std::string& text)
{
    if (text.empty() || text.size() > 64)
        return false;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos
                                                                              : dot - start);
        if (part.empty() || (part.size() > 1 && part[0] == '0'))
            return false;
        for (char c : part)
            if (c < '0' || c > '9')
                return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

}

// ------------------------------------------------------- CDcmFindSCUCallback

CDcmFindSCUCallback::CDcmFindSCUCallback(int maxResponses)
    : DcmFindSCUDefaultCallback(FEM_dicomFile, -1, nullptr)
    , m_maxResponses(maxResponses)
{
    debugLog(4, "CDcmFindSCUCallback::constructor()");
}

CDcmFindSCUCallback::~CDcmFindSCUCallback() = default;

void CDcmFindSCUCallback::SornhapCallback::ResetIndex()
{
    debugLog(4, "CDcmFindSCUCallback::SornhapCallback::ResetIndex()");
    responseList().clear();
    responseList().shrink_to_fit();
}

void CDcmFindSCUCallback::makeRecord(DcmDataset* dataset, NsCDcmFindScu::TResponseRecord& rec)
{
    using namespace NsCDcmFindScu;
    // The answer names its own character set; the tables hold UTF-8.
    const DcmTexts::TextReader reader(*dataset);
    DcmTexts::TextFlaws flaws;
    const std::string name = reader.personName(DcmTexts::rawValue(*dataset, DCM_PatientName), &flaws);
    const std::string sets = DcmTexts::joined(flaws.unreadSets);
    if (flaws.unreadable)
        debugLog(2, "CDcmFindSCUCallback::callback() patient name not decodable, left empty"
                        + (sets.empty() ? std::string() : " (" + sets + ")"));
    else if (!sets.empty())
        debugLog(2, "CDcmFindSCUCallback::callback() parts of the patient name in sets not read here (" + sets
                        + ") read as U+FFFD");
    rec.patientName = nameAfterCaret(name);
    rec.ownerLast = nameBeforeCaret(name);
    rec.patientId = textOf(dataset, reader, DCM_PatientID);
    rec.accessionNumber = textOf(dataset, reader, DCM_AccessionNumber);
    rec.studyInstanceUid = textOf(dataset, reader, DCM_StudyInstanceUID);
    if (rec.studyInstanceUid.empty()) {
        // Only a real UID may stand in for the study's; anything else would
        // become the study UID of a recording.
        const std::string description = textOf(dataset, reader, DCM_RequestedProcedureDescription);
        if (isValidUid(description))
            rec.studyInstanceUid = description;
    }

    // Only a date that is one; its time only when that is one too, and
    // never in place of a date's missing digits.
    const std::string studyDate = DcmValues::date(textOf(dataset, reader, DCM_StudyDate));
    if (!studyDate.empty()) {
        const std::string studyTime = DcmValues::timeOfDay(textOf(dataset, reader, DCM_StudyTime));
        rec.studyDateTime = studyDate + (studyTime.empty() ? std::string("000000") : studyTime);
    } else {
        const std::string start =
            DcmValues::date(textOf(dataset, reader, DCM_ScheduledProcedureStepStartDate, true));
        if (!start.empty())
            rec.studyDateTime = start + "000000";
    }

    rec.ownerFirst = nameAfterCaret(reader.personName(DcmTexts::rawValue(*dataset, DCM_ResponsiblePerson)));
    rec.species = textOf(dataset, reader, DCM_PatientSpeciesDescription);
    rec.breed = textOf(dataset, reader, DCM_PatientBreedDescription);
    rec.sex = textOf(dataset, reader, DCM_PatientSex);
    rec.sexNeutered = textOf(dataset, reader, DCM_PatientSexNeutered);
    rec.birthDate = DcmValues::date(textOf(dataset, reader, DCM_PatientBirthDate));
    rec.weight = DcmValues::numberText(*dataset, DCM_PatientWeight);
}

void CDcmFindSCUCallback::callback(T_DIMSE_C_FindRQ*, int&, T_DIMSE_C_FindRSP*,
                                   DcmDataset* responseIdentifiers)
{
    auto& list = responseList();
    if (m_maxResponses > 0 && list.size() >= static_cast<size_t>(m_maxResponses))
        return;
    if (!responseIdentifiers)
        return;
    if (!m_studyModality.empty()) {
        DcmElement* element = nullptr;
        const unsigned long count =
            responseIdentifiers->findAndGetElement(DCM_ModalitiesInStudy, element).good() && element
            ? element->getVM()
            : 0;
        bool found = count == 0;
        for (unsigned long i = 0; i < count && !found; ++i) {
            OFString modality;
            if (responseIdentifiers->findAndGetOFString(DCM_ModalitiesInStudy, modality, i).good())
                found = modality == m_studyModality.c_str();
        }
        if (!found) {
            debugLog(2, "CDcmFindSCUCallback::callback() study without "
                            + m_studyModality + " skipped");
            return;
        }
    }
    if (!m_refusal.empty())
        return;
    NsCDcmFindScu::TResponseRecord record;
    makeRecord(responseIdentifiers, record);
    if (!m_nameSearch.empty()
        && !NsCDcmFindScu::nameMatchesSearch(
            DcmTexts::TextReader(*responseIdentifiers)
                .personNameGroups(DcmTexts::rawValue(*responseIdentifiers, DCM_PatientName)),
            m_nameSearch))
        return;
    for (const std::string* field :
         {&record.patientName, &record.patientId, &record.accessionNumber, &record.studyInstanceUid,
          &record.studyDateTime, &record.ownerFirst, &record.ownerLast, &record.species,
          &record.breed, &record.sex, &record.sexNeutered, &record.birthDate, &record.weight}) {
        if (field->size() > kMaxValueBytes) {
            // A broken answer: nothing of it is used, and the peer is cut off
            // rather than heard out.
            m_refusal = "answer refused: a value of " + std::to_string(field->size()) + " bytes";
            debugLogError("CDcmFindSCUCallback::callback() " + m_refusal);
            if (assoc_)
                ASC_abortAssociation(assoc_);
            return;
        }
    }
    list.push_back(std::move(record));
    if (m_maxResponses > 0 && list.size() == static_cast<size_t>(m_maxResponses))
        debugLog(2, "CDcmFindSCUCallback::callback(FindSCU) max number of "
                        + toStdString(m_maxResponses) + " responses reached");
}

// -------------------------------------------------------------- CDcmFindScu

CDcmFindScu::CDcmFindScu(int maxResponses, int applicationType)
    : m_applicationType(applicationType)
    , m_maxResponses(maxResponses)
{
    debugLog(4, "CDcmFindScu constructor called");
    m_callback = new CDcmFindSCUCallback(maxResponses);
    CDcmFindSCUCallback::SornhapCallback::ResetIndex();
}

CDcmFindScu::~CDcmFindScu()
{
    delete m_callback;
}

void CDcmFindScu::setTimeouts(int acseSeconds, int dimseSeconds)
{
    if (acseSeconds > 0)
        m_acseTimeout = acseSeconds;
    if (dimseSeconds > 0)
        m_dimseTimeout = dimseSeconds;
}

void CDcmFindScu::setLimits(int totalSeconds, std::int64_t maxBytes)
{
    if (totalSeconds > 0)
        m_totalSeconds = totalSeconds;
    if (maxBytes > 0)
        m_maxBytes = maxBytes;
}

int CDcmFindScu::fail(int code, const std::string& text)
{
    // The job's owner logs the failure once, with the query it concerns.
    m_errorText = text;
    debugLog(2, text);
    return code;
}

bool CDcmFindScu::firstResponse()
{
    m_readPosition = 0;
    return !responseList().empty();
}

bool CDcmFindScu::nextResponse(NsCDcmFindScu::TResponseRecord* record)
{
    const auto& list = responseList();
    if (!record || m_readPosition >= list.size())
        return false;
    *record = list[m_readPosition++];
    return true;
}

int CDcmFindScu::responseCount()
{
    return static_cast<int>(responseList().size());
}

int CDcmFindScu::getWorklist(std::string peer, int port, std::string aeScp, std::string aeScu,
                             std::string patId, std::string patientName, std::string ownerFirst,
                             std::string ownerLast)
{
    return query("CDcmFindScu::getWorklist", Kind::Worklist, peer, port, aeScp, aeScu, patId, patientName,
                 ownerFirst, ownerLast);
}

int CDcmFindScu::getPacsEcgList(std::string peer, int port, std::string aeScp, std::string aeScu,
                                std::string patId, std::string patientName,
                                std::string ownerFirst, std::string ownerLast)
{
    return query("CDcmFindScu::getPacsEcgList", Kind::PacsList, peer, port, aeScp, aeScu, patId,
                 patientName, ownerFirst, ownerLast);
}

int CDcmFindScu::getPacsStudyDetails(std::string peer, int port, std::string aeScp,
                                     std::string aeScu, const std::vector<std::string>& studyUids)
{
    m_detailUids.clear();
    for (const std::string& uid : studyUids)
        if (NsCDcmFindScu::isValidUid(uid) && m_detailUids.size() < kMaxDetailUids)
            m_detailUids.push_back(uid);
    if (m_detailUids.empty()) {
        CDcmFindSCUCallback::SornhapCallback::ResetIndex();
        return DCM_OK;
    }
    return query("CDcmFindScu::getPacsStudyDetails", Kind::PacsDetails, peer, port, aeScp, aeScu,
                 std::string(), std::string(), std::string(), std::string());
}

void CDcmFindScu::addMatchingKeys(const std::string& patId, const std::string& patientName,
                                  const std::string& ownerFirst, const std::string& ownerLast,
                                  bool alwaysOwnerFirst)
{
    if (!patId.empty() && patId.size() <= kMaxKeyLength)
        m_overrideKeys.push_back(OFString(("(0010,0020)=" + patId + "*").c_str()));
    else
        m_overrideKeys.push_back("(0010,0020)");

    m_callback->setNameSearch(std::string());
    if (patientName.size() <= kMaxKeyLength && ownerLast.size() <= kMaxKeyLength
        && !(patientName.empty() && ownerLast.empty())) {
        if (ownerLast.empty()) {
            // A patient without owner surname is stored without caret (our own
            // export writes it so), and no one key matches "^name" and a
            // name standing alone: the key takes both, the answers are sifted.
            m_overrideKeys.push_back(OFString(("(0010,0010)=*" + patientName + "*").c_str()));
            m_callback->setNameSearch(patientName);
        } else {
            m_overrideKeys.push_back(
                OFString(("(0010,0010)=" + ownerLast + "*^" + patientName + "*").c_str()));
        }
    } else {
        m_overrideKeys.push_back("(0010,0010)");
    }

    // A PACS reads each study's file for it: asked only to match a search.
    if (!ownerFirst.empty() && ownerFirst.size() <= kMaxKeyLength)
        m_overrideKeys.push_back(OFString(("(0010,2297)=*" + ownerFirst + "*").c_str()));
    else if (alwaysOwnerFirst)
        m_overrideKeys.push_back("(0010,2297)");
}

int CDcmFindScu::query(const char* name, Kind kind, const std::string& peer, int port,
                       const std::string& aeScp, const std::string& aeScu,
                       const std::string& patId, const std::string& patientName,
                       const std::string& ownerFirst, const std::string& ownerLast)
{
    const std::string prefix = std::string(name) + ":";
    debugLog(4, std::string(name) + "(peer=" + peer + ", peerPort=" + toStdString(port)
                    + ", aeScp=" + aeScp + ", aeScu=" + aeScu + ", patId=" + patId);
    m_errorText.clear();
    m_failure = DcmFailure();
    m_failure.kind = DcmFailureKind::Settings;
    m_failure.calledTitle = aeScp;
    m_failure.callingTitle = aeScu;
    // Each query sends its own keys only.
    m_overrideKeys.clear();
    m_callback->clearRefusal();

    // Answers are taken as the peer sent them, never repaired on reading.
    dcmEnableAutomaticInputDataCorrection.set(OFFalse);

    const bool worklist = kind == Kind::Worklist;
    if (worklist) {
        m_abstractSyntax = UID_FINDModalityWorklistInformationModel;
        m_overrideKeys.push_back("(0040,0100)[0].Modality=ECG");
        // Also asked for so the answers carry the character set of their texts.
        m_overrideKeys.push_back(characterSetKey({&patId, &patientName, &ownerFirst, &ownerLast}));
        if (m_applicationType == 1)
            m_overrideKeys.push_back(
                "(0040,0100)[0].ScheduledProcedureStepStatus=SCHEDULED\\ARRIVED\\READY\\STARTED");
        for (const char* key : {"(0040,0100)[0].ScheduledProcedureStepStartDate", "(0008,0050)",
                                "(0032,1060)", "(0020,000D)", "(0010,2201)", "(0010,2292)",
                                "(0010,0030)", "(0010,0040)", "(0010,2203)", "(0010,1030)"})
            m_overrideKeys.push_back(key);
        addMatchingKeys(patId, patientName, ownerFirst, ownerLast, true);
    } else if (kind == Kind::PacsList) {
        // Study-level keys and the patient's name and ID: a PACS answers them
        // from its index. The rest would have it open every study's file
        // before its first answer.
        m_abstractSyntax = UID_FINDStudyRootQueryRetrieveInformationModel;
        m_overrideKeys.push_back("(0008,0052)=STUDY");
        m_overrideKeys.push_back(characterSetKey({&patId, &patientName, &ownerFirst, &ownerLast}));
        for (const char* key : {"(0008,0050)", "(0020,000D)", "(0008,0020)", "(0008,0030)", "(0008,0061)=ECG"})
            m_overrideKeys.push_back(key);
        addMatchingKeys(patId, patientName, ownerFirst, ownerLast, false);
    } else {
        // The listed studies by their UIDs: the PACS reads only their files.
        m_abstractSyntax = UID_FINDStudyRootQueryRetrieveInformationModel;
        m_callback->setNameSearch(std::string());
        std::string uids;
        for (const std::string& uid : m_detailUids)
            uids += (uids.empty() ? "" : "\\") + uid;
        m_overrideKeys.push_back("(0008,0052)=STUDY");
        m_overrideKeys.push_back("(0008,0005)");
        m_overrideKeys.push_back(OFString(("(0020,000D)=" + uids).c_str()));
        for (const char* key : {"(0010,2297)", "(0010,2201)", "(0010,2292)", "(0010,0030)", "(0010,0040)",
                                "(0010,2203)", "(0010,1030)"})
            m_overrideKeys.push_back(key);
    }
    m_callback->setStudyModality(kind == Kind::PacsList ? std::string("ECG") : std::string());

    if (!dcmDataDict.isDictionaryLoaded())
        return fail(DCM_ERR_NO_DICTIONARY,
                    prefix + "no Dictionary loaded, check environment variable: " + DCM_DICT_ENVIRONMENT_VARIABLE);

    // Refused before any network activity: what would not fit its field.
    if (aeScu.empty() || aeScu.size() > 16 || aeScp.empty() || aeScp.size() > 16)
        return fail(DCM_ERR_INIT_NETWORK,
                    prefix + "Initialize Network failed: AE titles must have 1 to 16 characters");
    if (peer.empty() || peer.size() > 100 || port <= 0 || port > 65535)
        return fail(DCM_ERR_INIT_NETWORK, prefix + "Initialize Network failed: invalid peer or port");

    CDcmFindSCUCallback::SornhapCallback::ResetIndex();
    m_failure.kind = DcmFailureKind::Other;

    // The connection and socket time-outs are process-wide in DCMTK: set once
    // for the whole program, never per call (another job may be connecting).
    DcmNetConfig::applyTimeout(m_acseTimeout);
    CDcmNetGuard guard(m_totalSeconds, m_dimseTimeout, m_maxBytes);
    guard.setCancel(m_cancel);
    DcmFindSCU findscu;
    OFCondition cond = findscu.initializeNetwork(m_acseTimeout);
    if (cond.good())
        cond = findscu.setTransportLayer(&guard);
    if (cond.bad())
        return fail(DCM_ERR_INIT_NETWORK, prefix + "Initialize Network failed: " + cond.text());

    guard.start();
    cond = findscu.performQuery(peer.c_str(), static_cast<unsigned int>(port), aeScu.c_str(),
                                aeScp.c_str(), m_abstractSyntax.c_str(), m_networkTransferSyntax,
                                m_blockMode, dcmWaitPastSilence(m_dimseTimeout), m_maxReceivePDULength,
                                m_secureConnection, m_abortAssociation, m_repeatCount, FEM_none,
                                m_cancelAfterNResponses, &m_overrideKeys, m_callback,
                                &m_fileNameList);
    // A broken exchange ends in an abort, which DCMTK's client reports as
    // success: only a released association has delivered the whole answer.
    if (cond.good() && (!guard.releaseSent() || guard.abortSent()))
        cond = DIMSE_RECEIVEFAILED;
    // Nor does it tell the final status: a refusal or failure answered in
    // place of the matches is no empty result.
    std::string statusText;
    if (cond.good() && guard.lastCommandField() == DIMSE_C_FIND_RSP
        && guard.lastStatus() != STATUS_Success) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%04x", static_cast<unsigned>(guard.lastStatus()) & 0xFFFFu);
        statusText = std::string("the peer answered with status ") + hex;
        cond = DIMSE_RECEIVEFAILED;
    }
    // An answer refused unparsed ends the query whatever DCMTK made of it.
    const CDcmNetGuard::Refusal refusal = guard.refusal();
    if (refusal.refused) {
        m_failure.kind = DcmFailureKind::Unreadable;
        m_failure.reason = refusal.reason;
        findscu.dropNetwork();
        CDcmFindSCUCallback::SornhapCallback::ResetIndex();
        return fail(refusal.code(DCM_ERR_CFIND), prefix + "Perform Query failed: an answer was refused unread. "
                                                     + refusal.reason + " (" + refusal.log + ")");
    }
    if (cond.bad()) {
        m_failure.kind = dcmConditionKind(cond);
        if (m_failure.kind == DcmFailureKind::Rejected)
            m_failure.rejectReason = guard.rejectReason();
        else if (!statusText.empty())
            m_failure.kind = DcmFailureKind::PeerRefused;
        else
            guard.describeBreak(cond, m_dimseTimeout, m_failure);
        if (guard.lastStatus() > 0)
            m_failure.status = unsigned(guard.lastStatus());
        // Ended here at a bound: DCMTK's words for it are not what happened.
        std::string text = prefix + "Perform Query failed: "
            + (m_failure.cutOff != DcmCutOff::None ? dcmCutOffText(m_failure.cutOff, m_failure.cutOffLimit)
                                                    : std::string(cond.text()));
        if (!statusText.empty())
            text += " (" + statusText + ")";
        if (m_failure.cutOff == DcmCutOff::None && guard.exceeded())
            text += " (" + guard.reason() + ")";
        else if (m_failure.cutOff == DcmCutOff::None && !m_callback->refusal().empty())
            text += " (" + m_callback->refusal() + ")";
        findscu.dropNetwork();
        // Nothing of a broken answer may be used.
        CDcmFindSCUCallback::SornhapCallback::ResetIndex();
        return fail(DCM_ERR_CFIND, text);
    }

    m_failure.kind = DcmFailureKind::None;
    cond = findscu.dropNetwork();
    if (cond.bad()) {
        if (worklist) {
            m_errorText = prefix + "Network cleanup failed: " + cond.text();
        } else {
            m_errorText = prefix + "Netwerk cleanup failed: " + cond.text();
            m_failure.kind = DcmFailureKind::Other;
            return DCM_ERR_DROP_NETWORK_QUERY;
        }
    }
    return DCM_OK;
}

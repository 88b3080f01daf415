/*
 * Turns a DcmFailure, the structured cause of a failed DICOM job, into the texts the user reads: a
 * full sentence that names the server and what to check, a send alert with what happens next, a
 * short set-aside tag, a short connection-test line, and the lines of a PACS search reading study
 * details. Each text is built from the failure's kind and the fields that kind carries (reject
 * reason, status, titles, folder, cut-off bound and limit). errorText is used where the job's own
 * text already suits the user. Cases without a text of their own end in a generic line that points
 * to the error log.
 */
#include "dicomtexts.h"

#include "fileerror.h"

namespace dicomtexts {

namespace {

// Trimming keeps padding around a title from showing inside the quotes of the messages.
QString q(const std::string& text)
{
    return QString::fromStdString(text).trimmed();
}

QString statusText(unsigned status)
{
    // Four uppercase hex digits and an H: status 0xA801 gives "A801H", and 0x122 gives "0122H".
    return QStringLiteral("%1H").arg(status, 4, 16, QLatin1Char('0')).toUpper();
}

// A byte ceiling as the user reads it: whole megabytes where it is one.
QString bytesText(long long bytes)
{
    // 1048576 gives "1 MB" and 3145728 gives "3 MB", but 1572864 is not whole megabytes and gives
    // "1572864 bytes"; anything under 1 MB is always given in bytes.
    const long long mb = 1024LL * 1024;
    if (bytes >= mb && bytes % mb == 0)
        return QStringLiteral("%1 MB").arg(bytes / mb);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

QString failure(const DcmFailure& f, const QString& errorText, Server server)
{
    // The name opens most sentences, so it starts with a capital here; BrokeOff lowercases it
    // where it falls mid-sentence.
    const QString name = server == Server::Pacs ? QStringLiteral("The ECG Storage")
                                                : QStringLiteral("The worklist server");
    switch (f.kind) {
    case DcmFailureKind::None:
        return {};
    case DcmFailureKind::Settings:
        // A settings failure's text already speaks to the user, so only the full stop is added.
        return errorText + QLatin1Char('.');
    case DcmFailureKind::Rejected:
        // The calling title is this station's own, so that case asks to register it on the server
        // or correct it; the called title is the server's, as entered in the settings.
        if (f.rejectReason == DcmRejectReason::CalledTitle)
            return QStringLiteral("%1 does not know the AE title \"%2\": check its AE title in the "
                                  "DICOM settings.")
                .arg(name, q(f.calledTitle));
        if (f.rejectReason == DcmRejectReason::CallingTitle)
            return QStringLiteral("%1 does not accept this station's AE title \"%2\": add it there "
                                  "or correct the local AE title in the DICOM settings.")
                .arg(name, q(f.callingTitle));
        return QStringLiteral("%1 rejected the association: check the AE titles in the DICOM "
                              "settings.")
            .arg(name);
    case DcmFailureKind::Refused:
        return QStringLiteral("%1 refused the connection: check its address and port in the DICOM "
                              "settings.")
            .arg(name);
    case DcmFailureKind::NoAnswer:
        return QStringLiteral("%1 did not answer: check its address and that it is running.").arg(name);
    case DcmFailureKind::BrokeOff:
        // Only the first letter is lowered: "The ECG Storage" becomes "the ECG Storage".
        return QStringLiteral("The connection to %1 broke off before the end.")
            .arg(name.at(0).toLower() + name.mid(1));
    case DcmFailureKind::PeerBusy:
        return QStringLiteral("%1 is out of resources (status %2).").arg(name, statusText(f.status));
    case DcmFailureKind::PeerRefused:
        // Move destination unknown: it does not know where to send the study.
        if (f.status == 0xA801)
            return QStringLiteral("%1 does not know this station's AE title \"%2\" as a destination: "
                                  "add it there with this computer's address and port.")
                .arg(name, q(f.callingTitle));
        // Any other nonzero status is shown as it stands; a zero status has no code to show, so
        // advice takes its place.
        if (f.status != 0)
            return QStringLiteral("%1 refused the request (status %2).").arg(name, statusText(f.status));
        return QStringLiteral("%1 refused the request: check that it takes ECGs from this station.")
            .arg(name);
    case DcmFailureKind::ObjectRefused:
        return QStringLiteral("%1 refused this ECG (status %2).").arg(name, statusText(f.status));
    case DcmFailureKind::WrongPeerTitle:
        return QStringLiteral("%1 sent the study as \"%2\", not as \"%3\": enter \"%2\" as its AE "
                              "title in the DICOM settings.")
            .arg(name, q(f.peerTitle), q(f.calledTitle));
    case DcmFailureKind::NothingReceived:
        return QStringLiteral("%1 sent no ECG for this study.").arg(name);
    // With a system error, platform::fileErrorReason words the sentence from that error and the
    // folder.
    case DcmFailureKind::LocalFolder:
        // The system's own cause where it gave one.
        if (f.systemError != 0)
            return platform::fileErrorReason(f.systemError, QString::fromStdString(f.folder), "written");
        // Without a system error there is no cause to name, so general advice about space and
        // rights is given.
        return QStringLiteral("A folder of this computer can't be written: check the free space and "
                              "the rights of the data folder.");
    case DcmFailureKind::Recording:
        // Outside the PACS, or for any error text that is not a conversion error, the local
        // recording file is blamed; a PACS conversion error blames the ECG that the ECG Storage
        // sent.
        if (server != Server::Pacs || !errorText.startsWith(QLatin1String("Conversion error"))) {
            // A recording file refused for its content says why.
            if (!f.reason.empty())
                return QStringLiteral("The ECG file can't be read or converted. ") + QString::fromStdString(f.reason);
            return QStringLiteral("The ECG file can't be read or converted.");
        }
        // A channel whose scale gives no finite values: a fault of the object
        // itself, worth naming to whoever looks after the PACS.
        if (errorText.contains(QLatin1String("not finite numbers")))
            return QStringLiteral("The ECG sent by the ECG Storage holds values that are not finite "
                                  "numbers: it can't be read by this program.");
        if (!f.reason.empty())
            return QStringLiteral("The ECG sent by the ECG Storage can't be read by this program. ")
                + QString::fromStdString(f.reason);
        return QStringLiteral("The ECG sent by the ECG Storage can't be read by this program.");
    case DcmFailureKind::NotMarked:
        return QStringLiteral("The ECG was sent, but could not be marked as sent.");
    case DcmFailureKind::Unreadable:
        // Nothing of it was kept; the reason names what was wrong with it.
        return QStringLiteral("%1 sent data this program can't read. %2").arg(name, QString::fromStdString(f.reason));
    case DcmFailureKind::CutOff:
        // This program gave up at one of its bounds: which one, with its figure.
        switch (f.cutOff) {
        // Silence and Deadline pass the limit as seconds in a second arg, e.g. a limit of 30 reads
        // "sent nothing for 30 s".
        case DcmCutOff::Silence:
            return QStringLiteral("%1 sent nothing for %2 s, so the request was given up: check that it "
                                  "is running, then try again.")
                .arg(name)
                .arg(f.cutOffLimit);
        case DcmCutOff::Deadline:
            return QStringLiteral("%1 did not finish within %2 s, so the request was given up: try again "
                                  "later.")
                .arg(name)
                .arg(f.cutOffLimit);
        case DcmCutOff::Bytes:
            // The byte limit goes through bytesText, so 10485760 reads "10 MB".
            return QStringLiteral("%1 sent more than %2, so the request was given up.")
                .arg(name, bytesText(f.cutOffLimit));
        // A CutOff with no bound set breaks out to the generic closing line, as Other does.
        case DcmCutOff::None:
            break;
        }
        break;
    case DcmFailureKind::Other:
        break;
    }
    // Reached by Other, by a CutOff with no bound, and by any kind the switch does not return for.
    return QStringLiteral("%1 could not complete the request; the error log has the details.").arg(name);
}

QString sendFailure(const DcmFailure& f, const QString& errorText)
{
    // The cause is always worded for the PACS.
    const QString why = failure(f, errorText, Server::Pacs);
    // Kinds that dcmFailureIsRecordings counts get the line saying the ECG is not sent again until
    // it or its patient changes; every other kind gets the line about an automatic resend.
    if (dcmFailureIsRecordings(f.kind))
        return why + QStringLiteral("\nThis ECG is not sent again until it or its patient changes.");
    return why + QStringLiteral("\nIt will be sent automatically when the ECG Storage answers.");
}

QString setAsideReason(const DcmFailure& f)
{
    // Only Recording, ObjectRefused and NotMarked have a tag; any other kind gives an empty
    // string.
    switch (f.kind) {
    case DcmFailureKind::Recording:
        return QStringLiteral("the ECG file can't be read");
    case DcmFailureKind::ObjectRefused:
        return QStringLiteral("refused by the ECG Storage (status %1)").arg(statusText(f.status));
    case DcmFailureKind::NotMarked:
        return QStringLiteral("sent, but not marked as sent");
    default:
        return {};
    }
}

QString testFailure(const DcmFailure& f, const QString& errorText)
{
    switch (f.kind) {
    case DcmFailureKind::Settings:
        // Unlike failure(), the settings text comes back without an added full stop, matching the
        // other short lines.
        return errorText;
    case DcmFailureKind::Rejected:
        if (f.rejectReason == DcmRejectReason::CallingTitle)
            return QStringLiteral("Association rejected: check the local AE title");
        return QStringLiteral("Association rejected: check the AE title");
    case DcmFailureKind::Refused:
        return QStringLiteral("Connection refused: check the address and port");
    case DcmFailureKind::NoAnswer:
        return QStringLiteral("No answer: check the address and that the server is running");
    case DcmFailureKind::BrokeOff:
        return QStringLiteral("The connection broke off: save to test again");
    case DcmFailureKind::Unreadable:
        return QStringLiteral("The server sent data this program can't read");
    case DcmFailureKind::CutOff:
        // A CutOff without a bound falls through to the generic line; the byte cut-off line,
        // unlike the two timing ones, has no hint to save and test again.
        if (f.cutOff == DcmCutOff::Silence)
            return QStringLiteral("The server sent nothing for %1 s: save to test again").arg(f.cutOffLimit);
        if (f.cutOff == DcmCutOff::Deadline)
            return QStringLiteral("The server did not finish within %1 s: save to test again").arg(f.cutOffLimit);
        if (f.cutOff == DcmCutOff::Bytes)
            return QStringLiteral("The server sent more than %1").arg(bytesText(f.cutOffLimit));
        break;
    case DcmFailureKind::PeerBusy:
    case DcmFailureKind::PeerRefused:
        // Busy and refused are worded alike; a nonzero status is shown through statusText, and a
        // zero one gets advice about the service instead.
        return f.status != 0
            ? QStringLiteral("The server refused the test query (status %1)").arg(statusText(f.status))
            : QStringLiteral("The server refused the test query: check that it offers this service");
    default:
        break;
    }
    return QStringLiteral("The test failed: the error log has the details");
}

QString testState(TestState state)
{
    // TestFailed breaks out to the line after the switch, which also covers any value outside the
    // enum.
    switch (state) {
    case TestNotConfigured:
        return QStringLiteral("Not configured");
    case TestPassed:
        return QStringLiteral("Connection test passed");
    case TestRunning:
        return QStringLiteral("Testing the connection\u2026");
    case TestFailed:
        break;
    }
    return QStringLiteral("The connection test failed");
}

QString pacsDetailsProgress(int listed, int asked, int read)
{
    // Example: 40 listed, 10 asked and 10 read gives "40 ECG studies found; details of 10 read…";
    // with 12 asked, ", 12 asked for" is added after "10 read".
    if (read == asked)
        return QStringLiteral("%1 ECG studies found; details of %2 read\u2026").arg(listed).arg(read);
    return QStringLiteral("%1 ECG studies found; details of %2 read, %3 asked for\u2026").arg(listed).arg(read).arg(asked);
}

QString pacsDetailsNote(int asked, int read)
{
    // Nothing needs noting when every study asked for was read, and that includes 0 asked with 0
    // read.
    if (read >= asked)
        return {};
    if (read == 0)
        return QStringLiteral("The ECG Storage gave none of the patients' details: each study's are read from it "
                              "when it is fetched.");
    // Example: 10 asked and 7 read gives "…details of 7 of 10 studies…".
    return QStringLiteral("The ECG Storage gave the patients' details of %1 of %2 studies: the others' are read "
                          "from each study when it is fetched.")
        .arg(read)
        .arg(asked);
}

QString pacsDetailsFailed(int listed, int read, const QString& why)
{
    // With none read, the count of read studies is left out; why follows after a single space, and
    // the closing sentence is added to both forms.
    const QString found = read > 0
        ? QStringLiteral("%1 ECG studies found; the patients' details of %2 were read, the others' could not be:")
              .arg(listed)
              .arg(read)
        : QStringLiteral("%1 ECG studies found; the patients' details could not be read:").arg(listed);
    return found + QLatin1Char(' ') + why
        + QStringLiteral(" Each study's are read from it when it is fetched.");
}

} // namespace dicomtexts

/*
 * Creates and checks DICOM UIDs. makeDicomUid wraps DCMTK's generator between two syntax checks,
 * and dicomUidOfName turns a version-5 UUID into its OID form through DCMTK's OFUUID.
 */
#include "dicomuid.h"

#include "debuglog.h"

#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/ofstd/ofuuid.h>

#include <cstring>

namespace {

// Room the generator needs after the root for its host, process, time and
// counter components; a longer root would make DCMTK cut the UID short and
// lose the parts that make it unique.
constexpr int kMaxRootLength = 64 - 32;

} // namespace

bool isValidDicomUid(const QString& uid)
{
    // The check stops at the first bad component. For example, "1.2.840" passes, while "1..2",
    // "1.02" and "1.2a" fail; a component of a lone "0" passes.
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    const QStringList parts = uid.split(QLatin1Char('.'));
    for (const QString& part : parts) {
        if (part.isEmpty())
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.size() > 1 && part.at(0) == QLatin1Char('0'))
            return false;
    }
    return true;
}

QString makeDicomUid(const QString& root)
{
    const QString prefix = root.isEmpty() ? QStringLiteral(SITE_INSTANCE_UID_ROOT) : root;
    if (!isValidDicomUid(prefix) || prefix.size() > kMaxRootLength) {
        debugLogError("makeDicomUid() unusable UID root " + prefix.toStdString());
        return QString();
    }
    // The buffer is zero-filled and larger than the 65 bytes that a 64-character UID and its
    // terminator take.
    char buffer[100] = {};
    const QByteArray prefixLatin1 = prefix.toLatin1();
    dcmGenerateUniqueIdentifier(buffer, prefixLatin1.constData());
    const QString uid = QString::fromLatin1(buffer);
    // The result is checked again before it is returned: it must be a valid UID and must extend
    // the prefix by at least one component.
    if (!isValidDicomUid(uid) || !uid.startsWith(prefix + QLatin1Char('.'))) {
        debugLogError("makeDicomUid() generator returned an invalid UID " + uid.toStdString());
        return QString();
    }
    return uid;
}

QString dicomUidOfName(const QUuid& nameSpace, const QByteArray& name)
{
    const QByteArray bytes = QUuid::createUuidV5(nameSpace, name).toRfc4122();
    OFUUID::BinaryRepresentation binary;
    static_assert(sizeof(binary.value) == 16, "a UUID is 16 bytes");
    // The 16 bytes, in RFC 4122 order, become the OFUUID's binary value unchanged.
    std::memcpy(binary.value, bytes.constData(), sizeof(binary.value));
    OFString text;
    OFUUID(binary).toString(text, OFUUID::ER_RepresentationOID);
    return QString::fromLatin1(text.c_str());
}

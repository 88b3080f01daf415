#include "dcmobjectidentity.h"

#include "dicomuid.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcostrma.h>

#include <QCryptographicHash>
#include <QUuid>

#include <limits>

namespace {

// The name space of the program's object UIDs: a fixed UUID of its own.
const QUuid kNameSpace(QStringLiteral("{5c0b6f2e-3a8d-4e71-9b52-7d0f1c6a9e43}"));

// Who wrote the object and when, and the object's own UIDs: not content.
bool isContent(const DcmTagKey& tag)
{
    return tag != DCM_SOPInstanceUID && tag != DCM_SeriesInstanceUID && tag != DCM_InstanceCreationDate
        && tag != DCM_InstanceCreationTime && tag != DCM_InstanceCreatorUID && tag != DCM_ManufacturerModelName
        && tag != DCM_SoftwareVersions;
}

// Takes what DCMTK writes straight into the digest.
class DigestConsumer : public DcmConsumer
{
public:
    explicit DigestConsumer(QCryptographicHash& hash)
        : m_hash(hash)
    {
    }
    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return std::numeric_limits<offile_off_t>::max() / 2; }
    offile_off_t write(const void* buf, offile_off_t buflen) override
    {
        m_hash.addData(QByteArrayView(static_cast<const char*>(buf), qsizetype(buflen)));
        return buflen;
    }
    void flush() override {}

private:
    QCryptographicHash& m_hash;
};

class DigestStream : public DcmOutputStream
{
public:
    explicit DigestStream(DigestConsumer* consumer)
        : DcmOutputStream(consumer)
    {
    }
};

} // namespace

namespace DcmObjectIdentity {

QByteArray contentDigest(DcmDataset& dataset, std::string* error)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The rule the digest follows: a new rule, new UIDs.
    hash.addData(QByteArrayView("malvorant object content 1"));
    DigestConsumer consumer(hash);
    DigestStream stream(&consumer);
    // One encoding whatever the object is saved in, element by element in
    // tag order, each whole.
    const unsigned long count = dataset.card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement* element = dataset.getElement(i);
        if (!element || !isContent(element->getTag()))
            continue;
        element->transferInit();
        const OFCondition cond = element->write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
        element->transferEnd();
        if (cond.bad()) {
            if (error)
                *error = std::string("the object could not be encoded for its identity: ") + cond.text();
            return {};
        }
    }
    return hash.result();
}

OFCondition assign(DcmDataset& dataset)
{
    std::string error;
    const QByteArray digest = contentDigest(dataset, &error);
    if (digest.isEmpty())
        return makeOFCondition(OFM_dcmdata, 1, OF_error, error.c_str());
    const QString series = dicomUidOfName(kNameSpace, QByteArrayLiteral("series ") + digest);
    const QString instance = dicomUidOfName(kNameSpace, QByteArrayLiteral("instance ") + digest);
    OFCondition cond = dataset.putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
    if (cond.good())
        cond = dataset.putAndInsertString(DCM_SOPInstanceUID, instance.toLatin1().constData());
    return cond;
}

} // namespace DcmObjectIdentity

#include "dcmtexts.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace DcmTexts {

std::vector<std::string> componentGroups(const std::string& personName)
{
    std::vector<std::string> groups;
    std::size_t start = 0;
    while (true) {
        const std::size_t equals = personName.find('=', start);
        groups.push_back(personName.substr(start, equals == std::string::npos ? std::string::npos
                                                                              : equals - start));
        if (equals == std::string::npos)
            return groups;
        start = equals + 1;
    }
}

std::string alphabeticGroup(const std::string& personName)
{
    return personName.substr(0, personName.find('='));
}

bool textsDecoded(DcmItem& dataset)
{
    OFString charset;
    dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset, OFFalse);
    const std::string set(charset.c_str(), charset.length());
    // What convertToUTF8 leaves: ISO_IR 192 once converted; the default
    // repertoire (or no value) when it failed on bytes an unnamed set holds.
    return set.empty() || set == "ISO_IR 192" || set == "ISO_IR 6" || set == "ISO 2022 IR 6";
}

std::string readableText(const std::string& value, bool decoded, bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    bool ascii = true;
    for (unsigned char c : value) {
        // An escape sequence switches to a set nothing decoded; what follows
        // it is no text of any other set either.
        if (c == 0x1B) {
            ascii = false;
            decoded = false;
            break;
        }
        if (c >= 0x80)
            ascii = false;
    }
    if (ascii)
        return value;
    if (!decoded) {
        if (unreadable)
            *unreadable = true;
        return {};
    }
    const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return value;
    // Bytes that are no UTF-8 came without a character set of their own; the
    // legacy default of such peers is Latin-1.
    return QString::fromLatin1(bytes).toUtf8().toStdString();
}

std::string readablePersonName(const std::string& value, bool decoded, bool* unreadable)
{
    return readableText(alphabeticGroup(value), decoded, unreadable);
}

std::string rawValue(DcmItem& dataset, const DcmTagKey& tag, bool searchIntoSub)
{
    OFString value;
    if (dataset.findAndGetOFString(tag, value, 0, searchIntoSub ? OFTrue : OFFalse).bad())
        return {};
    return std::string(value.c_str(), value.length());
}

}

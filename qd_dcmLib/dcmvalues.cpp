/*
 * Reads DICOM values strictly and gives nothing rather than a guess. element finds a tag, and when
 * it came as UN it reads the bytes again by the dictionary's VR. The item read that way is kept in
 * held, so the returned pointer stays valid only while held lives. number turns a single-valued
 * DS, IS, FL or FD into a finite double, and numberText prints that number. date and timeOfDay
 * check DA and TM texts and normalize them. Each returns nullopt or an empty string for anything
 * it cannot read.
 */
#include "dcmvalues.h"

#include "dcmtk/dcmdata/dcbytstr.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcistrmb.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <vector>

namespace DcmValues {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text without the spaces around it (and the NULs some writers pad with).
std::string trimmed(const std::string& text)
{
    // The two-character string includes the NUL; a plain " \0" literal would end at the NUL.
    const std::size_t first = text.find_first_not_of(std::string(" \0", 2));
    if (first == std::string::npos)
        return {};
    // For example, "  12 " padded with a NUL gives first 2 and last 3, so the length is 2 and the
    // result is "12".
    return text.substr(first, text.find_last_not_of(std::string(" \0", 2)) + 1 - first);
}

bool allDigits(const std::string& text, std::size_t from, std::size_t count)
{
    // A count of 0 within the text counts as all digits.
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!isDigit(text[i]))
            return false;
    return true;
}

int twoDigits(const std::string& text, std::size_t at)
{
    // The caller must have checked that both characters are digits.
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

void appendLittleEndian(std::vector<unsigned char>& out, Uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

// A UN element's value read as DCMTK reads it in implicit VR little endian:
// by the VR the dictionary gives the tag. Null when it can't be read so.
std::unique_ptr<DcmItem> readByDictionary(DcmElement& un)
{
    const DcmTag& tag = un.getTag();
    // A tag the dictionary itself knows only as UN cannot be read any better.
    if (DcmTag(tag.getXTag()).getEVR() == EVR_UN)
        return nullptr;
    Uint8* bytes = nullptr;
    const Uint32 length = un.getLength();
    // An empty value passes with bytes still null; nothing is copied for it.
    if (length == DCM_UndefinedLength || (length > 0 && (un.getUint8Array(bytes).bad() || !bytes)))
        return nullptr;
    std::vector<unsigned char> stream;
    stream.reserve(8 + length);
    // Builds one implicit VR little endian element: 2 bytes of group, 2 of element, 4 of length,
    // then the value. A 4-byte value gives a 12-byte stream.
    appendLittleEndian(stream, tag.getGroup(), 2);
    appendLittleEndian(stream, tag.getElement(), 2);
    appendLittleEndian(stream, length, 4);
    stream.insert(stream.end(), bytes, bytes + length);
    auto item = std::make_unique<DcmDataset>();
    DcmInputBufferStream in;
    in.setBuffer(stream.data(), offile_off_t(stream.size()));
    // Marks the buffer as all the data there is, so the read ends at its end.
    in.setEos();
    item->transferInit();
    const OFCondition read = item->read(in, EXS_LittleEndianImplicit, EGL_noChange, DCM_MaxReadLength);
    item->transferEnd();
    in.releaseBuffer();
    if (read.bad())
        return nullptr;
    return item;
}

// An Integer String's value: an optional sign and digits, spaces around it,
// within 32 bits.
std::optional<double> integerOf(const std::string& text)
{
    const std::string t = trimmed(text);
    // A sign is allowed but must be followed by digits: "+" alone or "-" alone gives nullopt.
    const std::size_t digits = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (t.size() == digits || !allDigits(t, digits, t.size() - digits))
        return std::nullopt;
    long long value = 0;
    // from_chars takes a leading "-" but not "+", so only the plus is skipped.
    const auto result = std::from_chars(t.data() + (t[0] == '+' ? 1 : 0), t.data() + t.size(), value);
    // IS values must fit 32 bits; for example, " -12 " gives -12.0, and 2147483648 gives nullopt.
    if (result.ec != std::errc() || value < -2147483648LL || value > 2147483647LL)
        return std::nullopt;
    return double(value);
}

}

DcmElement* element(DcmItem& item, const DcmTagKey& tag, bool searchIntoSub, std::unique_ptr<DcmItem>& held)
{
    DcmElement* found = nullptr;
    if (item.findAndGetElement(tag, found, searchIntoSub ? OFTrue : OFFalse).bad() || !found)
        return nullptr;
    // A typed element is returned as it is.
    if (found->getTag().getEVR() != EVR_UN)
        return found;
    std::unique_ptr<DcmItem> read = readByDictionary(*found);
    DcmElement* typed = nullptr;
    // When the re-read fails, the UN element itself comes back, and number then gives nullopt for
    // its VR.
    if (!read || read->findAndGetElement(found->getTag().getXTag(), typed).bad() || !typed)
        return found;
    // held owns the item that typed lives in.
    held = std::move(read);
    return typed;
}

std::optional<double> decimalOf(const std::string& text)
{
    const std::string t = trimmed(text);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    // Counts integer and fraction digits together, so ".5" and "5." are accepted but "." is not.
    std::size_t digits = 0;
    while (i < t.size() && isDigit(t[i]))
        ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        const std::size_t exponent = i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        // An exponent needs at least one digit, so "1e" and "1e+" give nullopt.
        if (i == exponent)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    // from_chars reads the C form whatever the process locale is; it takes
    // no leading "+".
    double value = 0;
    const char* begin = t.data() + (t[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, t.data() + t.size(), value);
    // A value out of double's range fails here instead of becoming infinity.
    if (result.ec != std::errc() || result.ptr != t.data() + t.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> number(DcmItem& item, const DcmTagKey& tag)
{
    std::unique_ptr<DcmItem> held;
    DcmElement* found = element(item, tag, false, held);
    if (!found)
        return std::nullopt;
    switch (found->getTag().getEVR()) {
    case EVR_DS:
    case EVR_IS: {
        // The whole string is parsed, so a multi-valued "1\2" fails the strict number checks.
        auto* string = dynamic_cast<DcmByteString*>(found);
        char* chars = nullptr;
        Uint32 length = 0;
        if (!string || string->getString(chars, length).bad() || !chars)
            return std::nullopt;
        const std::string text(chars, length);
        return found->getTag().getEVR() == EVR_DS ? decimalOf(text) : integerOf(text);
    }
    case EVR_FL: {
        Float32 value = 0;
        // Exactly one value, and a finite one; NaN and infinity give nullopt.
        if (found->getVM() != 1 || found->getFloat32(value).bad() || !std::isfinite(value))
            return std::nullopt;
        return double(value);
    }
    case EVR_FD: {
        Float64 value = 0;
        if (found->getVM() != 1 || found->getFloat64(value).bad() || !std::isfinite(value))
            return std::nullopt;
        return value;
    }
    default:
        return std::nullopt;
    }
}

std::string numberText(DcmItem& item, const DcmTagKey& tag)
{
    const std::optional<double> value = number(item, tag);
    if (!value)
        return {};
    char text[32];
    // Prints the shortest text that reads back to the same value, for example 72.5 as "72.5" and
    // 70 as "70".
    const auto result = std::to_chars(text, text + sizeof text, *value);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

std::string date(const std::string& text)
{
    const std::string t = trimmed(text);
    // Only exactly eight digits, as year, month and day, are accepted.
    if (t.size() != 8 || !allDigits(t, 0, 8))
        return {};
    const int year = std::stoi(t.substr(0, 4));
    // QDate rejects impossible days, such as a 30th of February or a month 13.
    if (!QDate(year, twoDigits(t, 4), twoDigits(t, 6)).isValid())
        return {};
    return t;
}

std::string timeOfDay(const std::string& text)
{
    const std::string t = trimmed(text);
    const std::size_t dot = t.find('.');
    // With no dot, substr takes the whole text.
    const std::string whole = t.substr(0, dot);
    if ((whole.size() != 2 && whole.size() != 4 && whole.size() != 6) || !allDigits(whole, 0, whole.size()))
        return {};
    // A fraction belongs to the seconds only, one to six digits.
    if (dot != std::string::npos
        && (whole.size() != 6 || t.size() - dot - 1 < 1 || t.size() - dot - 1 > 6
            || !allDigits(t, dot + 1, t.size() - dot - 1)))
        return {};
    // Pads hours or hours and minutes to six digits, for example "0930" to "093000"; any fraction
    // is dropped.
    std::string hhmmss = whole + std::string(6 - whole.size(), '0');
    if (twoDigits(hhmmss, 0) > 23 || twoDigits(hhmmss, 2) > 59 || twoDigits(hhmmss, 4) > 60)
        return {};
    // A leap second of 60 is kept as 59, so the result is always a valid time of day.
    if (twoDigits(hhmmss, 4) == 60)
        hhmmss.replace(4, 2, "59");
    return hhmmss;
}

}

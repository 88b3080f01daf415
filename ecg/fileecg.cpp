/*
 * Reads, creates and appends to .ecg recordings through two separate streams: m_rwFile serves
 * opening, header parsing and a window of records that can be retyped and written back, while
 * m_writeFile serves creating a file and appending records through a buffer of the object's own.
 * Opening checks the leading sync bytes and version, or, when they are absent, asks
 * CHeaderlessCheck whether the bytes look like records at all, then parses the patient and
 * recording blocks into the header fields. Appends collect in m_pending until a size limit, a
 * burst step or writeThrough's timer hands them to the system. closeStreams ends both paths: it
 * writes back a dirty window, flushes pending appends, syncs and closes, then resets the counts. A
 * file must be opened or created before records are read or appended.
 */
#include "fileecg.h"

#include "debuglog.h"
#include "fileerror.h"
#include "filesafety.h"
#include "headerlesscheck.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/types.h>

namespace {

// Compared byte for byte with the start of a file by versionFromStart, and written at the start of
// every file createFile makes.
const unsigned char kSync[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55};
// One second of records at 500 per second: samples appended at the live rate
// reach the system at least once a second even when no one calls writeThrough.
constexpr std::size_t kAppendBuffer = 500 * sizeof(EcgFileRecord);
// Records appended far faster than that (every waiting one came within the
// last 100 ms: a backlog, the ring flushed at the stop, a copy) are gathered
// into larger writes: the buffer takes 400 records more at a time (0.8 s at
// the live rate, so still none waits a second), up to 256 KiB.
constexpr auto kBurst = std::chrono::milliseconds(100);
constexpr std::size_t kBurstStep = 400 * sizeof(EcgFileRecord);
// With the 16-byte records the offsets here assume, the limit starts at 8000 bytes and each burst
// step adds 6400; because a step must still fit in the 262144-byte buffer, the limit can grow at
// most 39 times, to 257600.
constexpr std::size_t kAppendBufferMax = std::size_t(1) << 18;

// Codes 0 to 4 round-trip; the last entry is written for any other code, and genderCodeFromText
// returns 5 for any text it cannot match.
const char* const kGenderTexts[] = {"Other", "Male", "Female", "Male-N", "Female-S", "nospec"};
// Indexed by species code; speciesCodeFromText falls back to code 0 for unknown text, so an
// unrecognised species reads back as the first entry.
const char* const kSpeciesTexts[] = {"Unknown", "Equine", "Canine", "Feline", "Other", "Alpaca",
                                     "Avian", "Cow", "Ferret", "Goat", "GuineaPig", "Lizard",
                                     "Llama", "Porcine", "Primate", "Rabbit", "Reptile", "Rodent",
                                     "Sheep", "Small Mammal", "Snake"};
// Taken from the array itself, so a name added to the table extends both lookups.
constexpr int kSpeciesCount = sizeof(kSpeciesTexts) / sizeof(kSpeciesTexts[0]);

// Text fields of the patient block: offset within the block and width.
struct TextField {
    int offset;
    int width;
    // The CQFile string the field maps to, letting readHeader and buildPatientBlock walk one table
    // in opposite directions.
    std::string CQFile::*member;
};
// Gender and species fill bytes 75 to 104. buildPatientBlock zeroes the whole block before filling
// these fields, so patching a header clears every other byte of the stored patient block.
const TextField kPatientFields[] = {
    {0, 60, &CQFile::patientName},      {60, 15, &CQFile::patientBirthdate},
    {105, 60, &CQFile::ownerLastName},  {165, 40, &CQFile::ownerFirstName},
    {205, 60, &CQFile::spareText1},     {265, 15, &CQFile::spareText2},
    {280, 60, &CQFile::spareText3},     {340, 60, &CQFile::spareText4},
    {595, 60, &CQFile::extPatientId},
};
constexpr int kGenderOffset = 75, kGenderWidth = 10;
constexpr int kSpeciesOffset = 85, kSpeciesWidth = 20;
constexpr int kRecordingTextWidth = 20;
constexpr int kDateOffset = 44, kTimeOffset = 56;

// Folds only ASCII A to Z, so bytes outside that range must match exactly; strings of different
// length never match.
bool equalsNoCase(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Writes text zero-padded into a field, at most width - 1 bytes so a zero
// always ends it; a UTF-8 character is never cut in half.
void putText(unsigned char* field, int width, const std::string& text)
{
    // Example: width 15 with a 20-byte text gives n = 14; if byte 14 continues a multi-byte
    // character, n steps back to that character's lead byte, dropping the whole character.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(width - 1));
    if (n < text.size()) {
        // Runs only when the text was cut. A byte of the form 10xxxxxx at the cut position means
        // the character that started before it would be split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    // The field is zeroed first, so bytes past the text stay zero and at least the last byte ends
    // the string.
    std::memset(field, 0, static_cast<std::size_t>(width));
    std::memcpy(field, text.data(), n);
}

std::string getText(const unsigned char* field, int width)
{
    // A field filled to its full width with no zero, which other writers may produce, is taken
    // whole.
    const void* zero = std::memchr(field, 0, static_cast<std::size_t>(width));
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field)
                               : static_cast<std::size_t>(width);
    return std::string(reinterpret_cast<const char*>(field), n);
}

bool allDigits(const std::string& s)
{
    // An empty string counts as all digits, so callers check the length first.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Jan and Feb are counted as months 10 and 11 of the previous year, so a leap day falls at the
    // end of the shifted year. Example 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Floor division, so a negative year falls into the era before it rather than era 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Moves the epoch to the start of a March-based era so the month formula below works; this
    // reverses daysFromCivil.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days of the era before dividing by 365, giving the year within the 400-year
    // era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // A shifted month below 10 means March to December; 10 and 11 are Jan and Feb of the next
    // year, hence the added year when m <= 2.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned daysInMonth(std::int64_t y, unsigned m)
{
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // m must be 1 to 12; utcSecondsOf checks the month range before it calls this.
    return m == 2 && leap ? 29 : days[m - 1];
}

// Does no digit check of its own; callers call allDigits on the same characters first.
int toInt(const std::string& s, std::size_t pos, std::size_t len)
{
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

} // namespace

CFileEcg::CFileEcg() = default;

CFileEcg::~CFileEcg()
{
    // Flushes pending appends and writes back a dirty window; the result is not reported.
    close();
}

// Gives 0 when any sync byte differs or the bytes end too early; otherwise the version is the two
// bytes after them, high byte first (0x00 0x02 gives 2).
int CFileEcg::versionFromStart(const unsigned char* bytes, std::size_t length)
{
    for (int i = 0; i < kSyncLength; ++i) {
        if (static_cast<std::size_t>(i) >= length || bytes[i] != kSync[i])
            return 0;
    }
    if (length < static_cast<std::size_t>(kVersionOffset + 2))
        return 0;
    return (bytes[kVersionOffset] << 8) | bytes[kVersionOffset + 1];
}

std::int64_t CFileEcg::dataStartOf(int version)
{
    // Any other version gives 0: a file without a header, whose records start at byte 0.
    if (version == 1)
        return kDataStartV1;
    if (version == 2)
        return kDataStartV2;
    return 0;
}

const char* CFileEcg::genderText(int code)
{
    return code >= 0 && code <= 4 ? kGenderTexts[code] : kGenderTexts[5];
}

int CFileEcg::genderCodeFromText(const std::string& text)
{
    // Only codes 0 to 4 are tried, so text equal to the last entry gives 5, as does unknown text.
    for (int code = 0; code <= 4; ++code) {
        if (equalsNoCase(text, kGenderTexts[code]))
            return code;
    }
    return 5;
}

const char* CFileEcg::speciesName(int code)
{
    // An out-of-range code writes an empty species field, which reads back as code 0.
    return code >= 0 && code < kSpeciesCount ? kSpeciesTexts[code] : "";
}

int CFileEcg::speciesCodeFromText(const std::string& text)
{
    for (int code = 0; code < kSpeciesCount; ++code) {
        if (equalsNoCase(text, kSpeciesTexts[code]))
            return code;
    }
    return 0;
}

std::string CFileEcg::dateTimeTextOf(std::int64_t utcSeconds)
{
    // Division truncates toward zero, so negative times are corrected: -1 becomes day -1, second
    // 86399, which is 1969-12-31 23:59:59.
    std::int64_t days = utcSeconds / 86400;
    std::int64_t rest = utcSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Only four-digit years fit the text; other years give an empty string, and
    // buildRecordingBlock then writes no date.
    if (y < 0 || y > 9999)
        return std::string();
    char buf[32];
    // Fourteen digits, date then time; 0 gives 19700101000000.
    std::snprintf(buf, sizeof(buf), "%04d%02u%02u%02d%02d%02d", static_cast<int>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return buf;
}

std::int64_t CFileEcg::utcSecondsOf(const std::string& text)
{
    // Exactly 14 digits are needed; anything else gives -1, which readHeader treats as no
    // recording time.
    if (text.size() != 14 || !allDigits(text))
        return -1;
    const int y = toInt(text, 0, 4);
    const unsigned mo = static_cast<unsigned>(toInt(text, 4, 2));
    const unsigned d = static_cast<unsigned>(toInt(text, 6, 2));
    const int h = toInt(text, 8, 2), mi = toInt(text, 10, 2), s = toInt(text, 12, 2);
    // Validates against the real month length, so Feb 29 passes only in leap years; a leap second
    // (60) is refused.
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
        return -1;
    // Example: 19700101000100 gives 0 * 86400 + 60 = 60.
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// ---------------------------------------------------------------- opening

bool CFileEcg::openFileReadWrite(std::string path)
{
    return openExisting(path, true);
}

bool CFileEcg::openFileReadWriteNoHeader(std::string path)
{
    // Skips header parsing: every byte is taken as record data from offset 0.
    return openExisting(path, false);
}

bool CFileEcg::openFileReadOnly(std::string path)
{
    return openExisting(path, true, true);
}

bool CFileEcg::openExisting(const std::string& path, bool withHeader, bool readOnly)
{
    // Closes whatever was open and clears the old header and refusal, so a failed open reports
    // only its own reason.
    bool closed = true;
    closeStreams(closed);
    resetHeaderData();
    m_refusal.clear();

    m_readOnly = readOnly;
    m_rwErrno = 0;
    // errno is saved at once because the calls that follow may change it.
    m_rwFile = platform::openFile(path, readOnly ? "rb" : "r+b");
    if (!m_rwFile)
        m_rwErrno = errno;
    // Falls back to reading when writing is denied; m_readOnly is set only if that second open
    // succeeds.
    if (!m_rwFile && !readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A recording on a read-only medium can still be viewed and copied.
        m_rwFile = platform::openFile(path, "rb");
        m_readOnly = m_rwFile != nullptr;
    }
    if (!m_rwFile) {
        // The fallback's errno, when set, replaces the first one.
        if (errno != 0)
            m_rwErrno = errno;
        m_refusal = "It can't be opened: check that it still exists and that you may read it.";
        debugLogFailure("openFile: unable to open " + path);
        return false;
    }
    m_path = path;

    std::int64_t size = -1;
    // Size is found by seeking to the end; readAt seeks again before every read.
    if (fseeko(m_rwFile, 0, SEEK_END) == 0)
        size = ftello(m_rwFile);
    if (size < 0)
        return refuseOpen("openFile: unable to open " + path, "It can't be read.");

    if (withHeader) {
        // Zeroed and read as far as the file allows; a file shorter than this gives
        // versionFromStart a short count and so version 0.
        unsigned char start[kVersionOffset + 2] = {};
        std::size_t got = 0;
        readAt(0, start, sizeof(start), &got);
        m_version = versionFromStart(start, got);
        if (m_version > kWrittenVersion) {
            debugLogError("CFileEcg::readHeaderV3() not yet implemented");
            return refuseOpen("openFile: file " + path + " is empty",
                              "It was written in a newer format (version " + toStdString(m_version)
                                  + ") that this program can't read.");
        }
        // Without sync bytes nothing but the records themselves says whether
        // this is a recording at all (shorter than a record, it holds none).
        if (m_version == 0 && size >= static_cast<std::int64_t>(sizeof(EcgFileRecord))
            && !isPlausibleHeaderless(size))
            return refuseOpen("openFile: refusing " + path + " as a recording: " + m_refusal, m_refusal);
        // Fills the header fields, data start, record count and valid count from the bytes on
        // file.
        readHeader(path, size);
    } else {
        m_version = 0;
        m_dataStart = 0;
        // Trailing bytes short of a whole record are ignored: 100 bytes give 6 records.
        setRecordCount(size / 16);
    }

    // Also catches a count that setRecordCount cut to 0 for being too large.
    if (m_recordCount <= 0)
        return refuseOpen("openFile: file " + path + " is empty", "It holds no ECG samples.");
    return true;
}

bool CFileEcg::refuseOpen(const std::string& logLine, const std::string& why)
{
    debugLogFailure(logLine);
    bool closed = true;
    // The streams are closed before the reason is stored, so the caller sees the reason with
    // nothing left open.
    closeStreams(closed);
    resetHeaderData();
    m_refusal = why;
    return false;
}

bool CFileEcg::isPlausibleHeaderless(std::int64_t fileSize)
{
    // Reads 4096 records per block and stops early as soon as the check gives a reason.
    CHeaderlessCheck check(fileSize);
    std::vector<EcgFileRecord> block(4096);
    const std::size_t blockBytes = block.size() * sizeof(EcgFileRecord);
    for (std::int64_t offset = 0; check.reason().empty() && offset < fileSize;
         offset += static_cast<std::int64_t>(blockBytes)) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(fileSize - offset, static_cast<std::int64_t>(blockBytes)));
        std::size_t got = 0;
        // readAt fails on any short read, so a file that cannot be read to its end is refused.
        if (!readAt(offset, block.data(), want, &got)) {
            m_refusal = "It can't be read to its end.";
            return false;
        }
        // Only whole records are passed to the check; a trailing partial record is read but not
        // checked.
        check.add(block.data(), want / sizeof(EcgFileRecord));
    }
    // finish gives the verdict on all the records added.
    if (!check.finish()) {
        m_refusal = check.reason();
        return false;
    }
    return true;
}

std::string CFileEcg::refusalOf(const std::string& path)
{
    // A throwaway object opens the file read-only and closes it again; an empty result means the
    // file would open.
    CFileEcg file;
    if (file.openFileReadOnly(path)) {
        file.close();
        return std::string();
    }
    return file.refusal().empty() ? std::string("It can't be read as an ECG recording.") : file.refusal();
}

void CFileEcg::readHeader(const std::string& path, std::int64_t fileSize)
{
    resetHeaderData();
    m_table.clear();
    std::memset(m_patientBlock, 0, sizeof(m_patientBlock));
    std::memset(m_recordingBlock, 0, sizeof(m_recordingBlock));

    // Without sync bytes the file starts with records: there is no patient
    // block to read, only sample bytes.
    if (m_version >= 1) {
        // readAt zero-fills what a short file lacks, so missing fields read as empty text.
        readAt(kPatientBlockOffset, m_patientBlock, sizeof(m_patientBlock));
        for (const TextField& f : kPatientFields)
            this->*f.member = getText(m_patientBlock + f.offset, f.width);
        const std::string gender = getText(m_patientBlock + kGenderOffset, kGenderWidth);
        speciesText = getText(m_patientBlock + kSpeciesOffset, kSpeciesWidth);
        // Gender is kept only as a code; species is kept both as its text and as its code.
        genderCode = genderCodeFromText(gender);
        speciesCode = speciesCodeFromText(speciesText);

        readAt(kRecordingBlockOffset, m_recordingBlock, sizeof(m_recordingBlock));
        recordingText = getText(m_recordingBlock, kRecordingTextWidth);
        std::string date = getText(m_recordingBlock + kDateOffset, 8);
        std::string time = getText(m_recordingBlock + kTimeOffset, 6);
        // Example: a time of 451208 has 45 as hours, so the pairs are swapped to 124508.
        if (time.size() >= 2 && allDigits(time.substr(0, 2)) && toInt(time, 0, 2) > 23) {
            // Some writers put minutes before hours.
            std::string swapped = time.substr(2, 2) + time.substr(0, 2);
            if (time.size() > 4)
                swapped += time.substr(4);
            time = swapped;
        }
        // Only when the header holds no date. The name is expected to end in 8 date digits, an
        // underscore, 6 time digits and .ecg, which is 19 characters; the taken text is checked
        // only by utcSecondsOf below.
        if (date.empty() && path.size() >= 20 && path.size() <= 530) {
            // Names end in <date 8>_<time 6>.ecg
            date = path.substr(path.size() - 19, 8);
            time = path.substr(path.size() - 10, 6);
        }
        dateTimeText = date + time;
        // A date and time that do not form a valid time are dropped together, leaving
        // recordingTime at 0.
        const std::int64_t t = utcSecondsOf(dateTimeText);
        if (t < 0) {
            dateTimeText.clear();
            recordingTime = 0;
        } else {
            recordingTime = t;
        }

        if (m_version == 2) {
            // Only version 2 files have the table; for version 1 it stays empty.
            m_table.assign(static_cast<std::size_t>(kTableEntries) * kTableEntrySize, 0);
            readAt(kTableOffset, m_table.data(), m_table.size());
        }
    }

    m_dataStart = dataStartOf(m_version);
    // A file no larger than its header holds no records.
    setRecordCount(fileSize > m_dataStart ? (fileSize - m_dataStart) / 16 : 0);

    m_validCount = m_recordCount;
    // A lead-in type in the fourth record from the end marks a trailer, whose kTrailerRecords
    // records are then left out of the valid count.
    if (m_recordCount >= 4) {
        EcgFileRecord fourthFromEnd{};
        if (readAt(m_dataStart + static_cast<std::int64_t>(m_recordCount - 4) * 16, &fourthFromEnd, 16)
            && fourthFromEnd.type == ECG_SAMPLE_LEADIN && m_recordCount > kTrailerRecords)
            m_validCount = m_recordCount - kTrailerRecords;
    }
}

void CFileEcg::setRecordCount(std::int64_t records)
{
    // Counts that do not fit an int become 0, which openExisting then refuses as an empty file.
    if (records > INT_MAX) {
        debugLogError("openFile: file " + m_path + " holds more records than can be addressed");
        records = 0;
    }
    m_recordCount = static_cast<int>(records);
}

// ---------------------------------------------------------------- creating

// Closes whatever was open and opens path for writing from its start.
bool CFileEcg::startWriting(const std::string& path, int version, const char* operation)
{
    bool closed = true;
    // Closes both streams first, writing back and flushing whatever they held.
    closeStreams(closed);
    m_writeErrno = 0;
    m_syncedAtClose = false;
    // Recordings carry patient and owner names: owner-only from the start.
    m_writeFile = platform::createOwnerOnlyFile(path);
    if (!m_writeFile) {
        // EIO stands in when the create call left errno at 0.
        m_writeErrno = errno != 0 ? errno : EIO;
        debugLog(2, std::string("CFileEcg::") + operation + "() unable to create " + path + ": "
                    + platform::systemErrorText(m_writeErrno));
        return false;
    }
    // Makes the stream unbuffered before the header is written, so the header writes below reach
    // the system directly.
    startAppending();
    m_path = path;
    m_version = version;
    m_dataStart = dataStartOf(version);
    return true;
}

bool CFileEcg::createFile(std::string path)
{
    if (!startWriting(path, kWrittenVersion, "createFile"))
        return false;
    // The whole header area is zero apart from the sync bytes and version; patchFileHeader then
    // writes the patient and recording blocks from the current header fields.
    std::vector<unsigned char> start(static_cast<std::size_t>(kDataStartV2), 0);
    std::memcpy(start.data(), kSync, sizeof(kSync));
    // Read back by versionFromStart as (0 << 8) | kWrittenVersion.
    start[kVersionOffset] = 0;
    start[kVersionOffset + 1] = kWrittenVersion;
    bool ok = std::fwrite(start.data(), 1, start.size(), m_writeFile) == start.size();
    ok = ok && patchFileHeader(false);
    // Leaves the stream at the start of the data so the first append lands there.
    ok = ok && fseeko(m_writeFile, kDataStartV2, SEEK_SET) == 0;
    ok = ok && std::fflush(m_writeFile) == 0;
    if (!ok) {
        m_writeErrno = errno != 0 ? errno : EIO;
        debugLog(2, "CFileEcg::createFile() unable to write the header of " + path + ": "
                    + platform::systemErrorText(m_writeErrno));
        // No header-less stub is left behind to be taken for a recording
        // (only a plain file; a device stays what it is).
        const bool plainFile = platform::isRegularFile(m_writeFile);
        bool ignored = true;
        closeStreams(ignored);
        if (plainFile)
            std::remove(path.c_str());
        return false;
    }
    return true;
}

bool CFileEcg::createFileNoHeader(std::string path)
{
    // Version 0 with data start 0: no header is written and records begin at byte 0.
    return startWriting(path, 0, "createFileNoHeader");
}

void CFileEcg::buildPatientBlock(unsigned char* block) const
{
    std::memset(block, 0, kPatientBlockSize);
    for (const TextField& f : kPatientFields)
        putText(block + f.offset, f.width, this->*f.member);
    // Gender is always written as text; a code outside 0 to 4 writes the last table entry.
    putText(block + kGenderOffset, kGenderWidth, genderText(genderCode));
    putText(block + kSpeciesOffset, kSpeciesWidth, speciesName(speciesCode));
}

void CFileEcg::buildRecordingBlock(unsigned char* block) const
{
    std::memset(block, 0, kRecordingBlockSize);
    putText(block, kRecordingTextWidth, recordingText);
    // A recordingTime of 0 means no time is known, so the date and time fields stay zero.
    if (recordingTime != 0) {
        const std::string text = dateTimeTextOf(recordingTime);
        if (text.size() == 14) {
            std::memcpy(block + kDateOffset, text.data(), 8);
            std::memcpy(block + kTimeOffset, text.data() + 8, 6);
        }
    }
}

bool CFileEcg::patchFileHeader(bool onReadWriteFile)
{
    std::FILE* f = onReadWriteFile ? m_rwFile : m_writeFile;
    if (!f) {
        debugLogFailure("CFileEcg::patchFileHeader() no file open to write the header to");
        return false;
    }
    if (onReadWriteFile && m_readOnly) {
        debugLogFailure("CFileEcg::patchFileHeader() " + m_path + " is read-only");
        return false;
    }
    // Only versions 1 and 2 have header blocks; other versions are refused rather than overwriting
    // records.
    if (m_version != 1 && m_version != 2) {
        // Without sync bytes the header area holds sample records.
        debugLogFailure("CFileEcg::patchFileHeader() " + m_path
                        + " has no header (version " + toStdString(m_version)
                        + "), refusing to write one over its records");
        return false;
    }

    unsigned char patient[kPatientBlockSize];
    unsigned char recording[kRecordingBlockSize];
    buildPatientBlock(patient);
    buildRecordingBlock(recording);

    // The header is written in place; a recording being appended continues
    // where it stood.
    bool ok = onReadWriteFile || flushPending();
    const std::int64_t position = ftello(f);
    ok = ok && position >= 0;
    ok = ok && writeAt(f, kPatientBlockOffset, patient, sizeof(patient));
    ok = ok && writeAt(f, kRecordingBlockOffset, recording, sizeof(recording));
    ok = ok && std::fflush(f) == 0;
    // Returns to the saved position so appending continues where it stood.
    ok = ok && fseeko(f, position, SEEK_SET) == 0;
    if (!ok) {
        // The error goes to the stream that failed; for the write stream the first error is kept.
        const int error = errno != 0 ? errno : EIO;
        if (onReadWriteFile)
            m_rwErrno = error;
        else if (m_writeErrno == 0)
            m_writeErrno = error;
        debugLog(2, "CFileEcg::patchFileHeader() unable to write the header of " + m_path + ": "
                    + platform::systemErrorText(error));
    }
    return ok;
}

// Appends go through one buffer of our own (the stream itself is unbuffered),
// so a write error shows in the addData call whose flush met it.
void CFileEcg::startAppending()
{
    // Without the stream's own buffer, every fwrite reaches the system at once and its failure
    // shows in that call.
    std::setvbuf(m_writeFile, nullptr, _IONBF, 0);
    // Allocated at the full maximum once; m_appendLimit, not the size, decides when the buffer is
    // written.
    m_pending.resize(kAppendBufferMax);
    m_pendingEnd = m_pending.data();
    m_appendLimit = kAppendBuffer;
    m_handedOverAt = std::chrono::steady_clock::now();
    m_writeFailed = false;
    m_writeErrno = 0;
    openRoom();
}

// The inline single-record path may fill whole records up to the end of the
// buffer, and none once a write failed or the count has reached its limit;
// every change of the file, the buffer, the failure or the count calls this.
void CFileEcg::openRoom()
{
    // With m_roomEnd equal to m_pendingEnd the inline path has no room and must take the slow
    // path.
    m_roomEnd = m_pendingEnd;
    if (!m_writeFile || m_writeFailed || !m_pendingEnd || m_recordCount < 0)
        return;
    // Whole records that fit under the current limit, capped so the record count cannot pass
    // INT_MAX. Example: limit 8000 with 800 bytes waiting leaves room for 450 records.
    const std::size_t records = std::min<std::size_t>((m_appendLimit - pendingBytes()) / sizeof(EcgFileRecord),
                                                      static_cast<std::size_t>(INT_MAX - m_recordCount));
    m_roomEnd = m_pendingEnd + records * sizeof(EcgFileRecord);
}

bool CFileEcg::flushPending()
{
    m_pendingWaiting = false;
    const std::size_t n = pendingBytes();
    if (n > 0 && !m_writeFailed) {
        // Past the stream's own buffer too: what is handed over is the
        // system's, which the periodic sync puts on the disk.
        m_writeFailed = std::fwrite(m_pending.data(), 1, n, m_writeFile) != n || std::fflush(m_writeFile) != 0;
        if (m_writeFailed)
            failWrite();
    }
    // The waiting bytes are dropped whether or not the write succeeded. A null m_pendingEnd after
    // close stays null, so nothing can be appended.
    if (m_pendingEnd)
        m_pendingEnd = m_pending.data();
    // Every hand-over starts a new one-second limit and restarts the burst clock.
    m_appendLimit = kAppendBuffer;
    m_handedOverAt = std::chrono::steady_clock::now();
    openRoom();
    return !m_writeFailed;
}

// A burst: every waiting record came since the last hand-over, less than
// kBurst ago, so the buffer may take another step before it is written.
bool CFileEcg::growForBurst(std::size_t n)
{
    const std::size_t limit = m_appendLimit + kBurstStep;
    // The step must fit the allocated buffer and be enough for n, and the last hand-over must be
    // under 100 ms ago. Example: limit 8000, 7990 waiting, n = 16, 50 ms after a hand-over: the
    // limit becomes 14400.
    if (limit > m_pending.size() || pendingBytes() + n > limit
        || std::chrono::steady_clock::now() - m_handedOverAt >= kBurst)
        return false;
    m_appendLimit = limit;
    return true;
}

bool CFileEcg::append(const void* bytes, std::size_t n)
{
    if (m_writeFailed)
        return false;
    // When n does not fit, the buffer grows for a burst if it can; otherwise the waiting bytes are
    // written first.
    if (pendingBytes() + n > m_appendLimit && !growForBurst(n) && !flushPending())
        return false;
    // Reached only with nothing waiting, because a grow needs the waiting bytes plus n to fit the
    // new limit and a flush empties the buffer, so writing directly keeps the bytes in order.
    if (n >= m_appendLimit) {
        m_writeFailed = std::fwrite(bytes, 1, n, m_writeFile) != n || std::fflush(m_writeFile) != 0;
        if (m_writeFailed)
            failWrite();
        openRoom();
        return !m_writeFailed;
    }
    if (n > 0) {
        std::memcpy(m_pendingEnd, bytes, n);
        m_pendingEnd += n;
    }
    openRoom();
    return true;
}

void CFileEcg::failWrite()
{
    // Only the first error is kept.
    if (m_writeErrno == 0)
        m_writeErrno = errno != 0 ? errno : EIO;
    dropPartialRecord();
}

// After a failed write the file ends with whole records only, so its size
// tells how many reached the disk.
void CFileEcg::dropPartialRecord()
{
    const std::int64_t end = ftello(m_writeFile);
    // A failure inside the header area leaves the file as it is.
    if (end < m_dataStart)
        return;
    // Example: an end 50 bytes past the data start gives whole = start + 48, so 2 bytes are cut
    // off.
    const std::int64_t whole = m_dataStart + (end - m_dataStart) / 16 * 16;
    if (whole != end && platform::truncateFile(m_writeFile, whole))
        fseeko(m_writeFile, whole, SEEK_SET);
    debugLog(2, "CFileEcg: unable to write to " + m_path + " after "
                + toStdString(static_cast<long long>((whole - m_dataStart) / 16))
                + " records: " + platform::systemErrorText(m_writeErrno));
}

bool CFileEcg::writeThrough()
{
    if (!m_writeFile || m_writeFailed)
        return false;
    const std::size_t n = pendingBytes();
    if (n == 0)
        return true;
    // One system call per page or per half second, not per tick: the cost
    // of a plain buffered write, and nothing waits as long as a second.
    const auto now = std::chrono::steady_clock::now();
    // The first call that finds data waiting starts the clock; flushPending clears the flag so the
    // next batch starts a new clock.
    if (!m_pendingWaiting) {
        m_pendingWaiting = true;
        m_pendingSince = now;
    }
    // Flushes once the waiting bytes reach kWriteThroughBytes or the first of them has waited
    // kWriteThroughMs.
    if (n < kWriteThroughBytes && now - m_pendingSince < std::chrono::milliseconds(kWriteThroughMs))
        return true;
    return flushPending();
}

bool CFileEcg::retypeLastRecords(int count, int fromType, int toType)
{
    // Waiting records are flushed first so the records to retype are in the file; a negative count
    // fails.
    if (!m_writeFile || m_writeFailed || count < 0 || !flushPending())
        return false;
    // Clipped to the records counted so far.
    const int n = std::min(count, m_recordCount);
    if (n == 0)
        return true;
    std::vector<EcgFileRecord> tail(static_cast<std::size_t>(n));
    const std::int64_t offset = m_dataStart + static_cast<std::int64_t>(m_recordCount - n) * 16;
    const std::size_t bytes = tail.size() * sizeof(EcgFileRecord);
    if (fseeko(m_writeFile, offset, SEEK_SET) != 0
        || std::fread(tail.data(), 1, bytes, m_writeFile) != bytes) {
        debugLogError("CFileEcg::retypeLastRecords() unable to read back the end of " + m_path);
        std::clearerr(m_writeFile);
        fseeko(m_writeFile, 0, SEEK_END);
        return false;
    }
    bool changed = false;
    for (EcgFileRecord& r : tail) {
        // Only records of fromType change; the new type keeps its low 16 bits.
        if (r.type == fromType) {
            r.type = static_cast<std::int16_t>(toType);
            changed = true;
        }
    }
    if (changed) {
        // Back in front of the records just read: a read and a write meet only
        // through a positioning call.
        m_writeFailed = fseeko(m_writeFile, offset, SEEK_SET) != 0
                        || std::fwrite(tail.data(), 1, bytes, m_writeFile) != bytes;
    }
    // Flushes even when nothing was rewritten.
    if (!m_writeFailed && std::fflush(m_writeFile) != 0)
        m_writeFailed = true;
    if (m_writeFailed && m_writeErrno == 0)
        m_writeErrno = errno;
    // Appends must continue after the last record; if the stream cannot get back there the writer
    // is marked failed.
    if (fseeko(m_writeFile, 0, SEEK_END) != 0)
        m_writeFailed = true;
    if (m_writeFailed)
        debugLog(2, "CFileEcg::retypeLastRecords() unable to rewrite the end of " + m_path + ": "
                    + platform::systemErrorText(m_writeErrno));
    openRoom();
    return !m_writeFailed;
}

bool CFileEcg::addData(const unsigned char* bytes, int length)
{
    // A length of 0 is allowed, and bytes may then be null.
    if (!m_writeFile || length < 0 || (length > 0 && !bytes))
        return false;
    return append(bytes, static_cast<std::size_t>(length));
}

bool CFileEcg::appendRecords(const EcgFileRecord* records, int count)
{
    if (!m_writeFile || count < 0 || (count > 0 && !records))
        return false;
    if (!append(records, static_cast<std::size_t>(count) * sizeof(EcgFileRecord)))
        return false;
    // Unlike addData, this counts the records, which bounds retypeLastRecords and openRoom.
    countAppended(count);
    openRoom();
    return true;
}

// ---------------------------------------------------------------- records

bool CFileEcg::readAt(std::int64_t offset, void* buffer, std::size_t length, std::size_t* got)
{
    // got is 0 when the seek fails.
    if (got)
        *got = 0;
    if (!m_rwFile || fseeko(m_rwFile, offset, SEEK_SET) != 0)
        return false;
    const std::size_t n = std::fread(buffer, 1, length, m_rwFile);
    if (got)
        *got = n;
    // Bytes the file lacks are zeroed, so a short read never leaves stale data behind; only a full
    // read returns true.
    if (n < length)
        std::memset(static_cast<unsigned char*>(buffer) + n, 0, length - n);
    return n == length;
}

bool CFileEcg::writeAt(std::FILE* f, std::int64_t offset, const void* buffer, std::size_t length)
{
    return fseeko(f, offset, SEEK_SET) == 0 && std::fwrite(buffer, 1, length, f) == length;
}

bool CFileEcg::loadWindow(int start)
{
    // A dirty window is written back before it is replaced; if that fails the old window stays
    // loaded.
    if (!writeBackWindow())
        return false;
    if (m_window.empty())
        m_window.resize(kWindowRecords);
    // Callers check that start is within the record count, so at least one record is wanted; near
    // the end, fewer than a full window are read.
    const int wanted = std::min(m_recordCount - start, static_cast<int>(kWindowRecords));
    std::size_t got = 0;
    readAt(m_dataStart + static_cast<std::int64_t>(start) * 16, m_window.data(),
           static_cast<std::size_t>(wanted) * sizeof(EcgFileRecord), &got);
    m_windowBase = start;
    // Only whole records read are counted: a 100-byte read gives 6.
    m_windowCount = static_cast<int>(got / sizeof(EcgFileRecord));
    if (m_windowCount < wanted)
        debugLogError("CFileEcg: " + m_path + " ended early: read " + toStdString(m_windowCount)
                      + " of " + toStdString(wanted) + " records from record " + toStdString(start));
    return m_windowCount > 0;
}

bool CFileEcg::ensureWindow(int index)
{
    if (!m_rwFile || index < 0 || index >= m_recordCount)
        return false;
    // A miss loads a new window starting at index itself.
    if (index >= m_windowBase && index < m_windowBase + m_windowCount)
        return true;
    return loadWindow(index);
}

bool CFileEcg::writeBackWindow()
{
    if (!m_windowDirty)
        return true;
    const std::size_t bytes = static_cast<std::size_t>(m_windowCount) * sizeof(EcgFileRecord);
    const bool ok = m_rwFile
        && writeAt(m_rwFile, m_dataStart + static_cast<std::int64_t>(m_windowBase) * 16, m_window.data(), bytes)
        && std::fflush(m_rwFile) == 0;
    if (!ok) {
        m_rwErrno = errno != 0 ? errno : EIO;
        debugLogFailure("CFileEcg: unable to write changed record types back to " + m_path);
        return false;
    }
    m_windowDirty = false;
    return true;
}

bool CFileEcg::readOutsideWindow(int index, EcgReadRecord& out)
{
    if (!ensureWindow(index))
        return false;
    out = readRecordFromFile(m_window[static_cast<std::size_t>(index - m_windowBase)]);
    return true;
}

bool CFileEcg::writeData(int index, const EcgReadRecord& record)
{
    if (m_readOnly) {
        debugLogFailure("CFileEcg::writeData() " + m_path + " is read-only");
        return false;
    }
    if (!ensureWindow(index))
        return false;
    EcgFileRecord& stored = m_window[static_cast<std::size_t>(index - m_windowBase)];
    // Only the low 16 bits of type and extra are stored: a type of 0x10005 is stored as 5.
    const auto type = static_cast<std::int16_t>(static_cast<std::uint16_t>(record.type & 0xFFFF));
    const auto extra = static_cast<std::int16_t>(static_cast<std::uint16_t>(record.extra & 0xFFFF));
    // The window is marked dirty only on a real change, so unchanged writes cause no disk write.
    if (stored.type != type || stored.extra != extra) {
        stored.type = type;
        stored.extra = extra;
        m_windowDirty = true;
    }
    return true;
}

const EcgFileRecord* CFileEcg::retDataSet(int index, int& count)
{
    count = 0;
    // Always reloads the window from index, writing back a dirty one first; the pointer leads into
    // the window, which the next load overwrites.
    if (!m_rwFile || index < 0 || index >= m_recordCount || !loadWindow(index))
        return nullptr;
    count = m_windowCount;
    return m_window.data();
}

int CFileEcg::getTotalValidSamples()
{
    // -1 when no header was read, both after close and for a file opened without a header.
    return m_validCount;
}

// ---------------------------------------------------------------- closing

void CFileEcg::closeStreams(bool& ok)
{
    if (m_rwFile) {
        // Changed record types are written back before the stream closes; a failure is reported
        // but the close goes on.
        ok = writeBackWindow() && ok;
        if (std::fclose(m_rwFile) != 0) {
            ok = false;
            m_rwErrno = errno != 0 ? errno : EIO;
        }
        m_rwFile = nullptr;
    }
    if (m_writeFile) {
        ok = flushPending() && ok;
        // Catches errors that earlier writes left on the stream.
        ok = !std::ferror(m_writeFile) && ok;
        // A finished file is on the disk before anything (a row) names it.
        m_syncedAtClose = platform::syncFile(m_writeFile);
        if (!m_syncedAtClose) {
            ok = false;
            if (m_writeErrno == 0)
                m_writeErrno = errno != 0 ? errno : EIO;
        }
        if (std::fclose(m_writeFile) != 0) {
            ok = false;
            if (m_writeErrno == 0)
                m_writeErrno = errno != 0 ? errno : EIO;
        }
        m_writeFile = nullptr;
    }
    // Null buffer ends make append and openRoom refuse further records until startAppending runs
    // again.
    m_pendingEnd = nullptr;
    m_roomEnd = nullptr;
    m_readOnly = false;
    m_version = 0;
    m_dataStart = 0;
    m_recordCount = 0;
    m_validCount = -1;
    m_windowBase = 0;
    m_windowCount = 0;
    m_windowDirty = false;
}

bool CFileEcg::close()
{
    bool ok = true;
    // Remembered before closing, because closeStreams clears what isOpen reports.
    const bool wasOpen = isOpen();
    closeStreams(ok);
    if (wasOpen && !ok)
        debugLog(2, "CFileEcg::close() " + m_path + " was not closed cleanly");
    // The path and refusal text are kept, so they can still be read after the close.
    resetHeaderData();
    return ok;
}

void CFileEcg::resetHeaderData()
{
    clearHeaderTexts();
    recordingTime = 0;
    genderCode = 0;
    speciesCode = 0;
}

/*
 * Writes a DcmFileFormat through a DCMTK output stream whose consumer is a checked stdio file.
 * dcmSaveFileChecked opens the file through CheckedFileConsumer, lets DCMTK write the dataset or
 * the whole file between transferInit and transferEnd, then flushes and closes it, removing the
 * file when any step failed. The consumer keeps the errno and a condition of its first failure,
 * and after it swallows later writes, so DCMTK finishes its pass and the caller learns the
 * system's reason.
 */
#include "dcmsavefile.h"

#include "fileerror.h"
#include "filesafety.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/ofstd/oflimits.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace {

// Takes the bytes DCMTK writes into a file of ours; after the first failure
// it takes the rest without writing (DCMTK would otherwise wait to be called
// again) and keeps the failure for the end.
class CheckedFileConsumer : public DcmConsumer
{
public:
    explicit CheckedFileConsumer(const std::string& path)
    {
        // errno is cleared first so fail() can tell an errno set by the open from a stale one;
        // with none set the error becomes EIO.
        errno = 0;
        m_file = platform::createOwnerOnlyFile(path);
        if (!m_file)
            fail();
    }
    ~CheckedFileConsumer() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    CheckedFileConsumer(const CheckedFileConsumer&) = delete;
    CheckedFileConsumer& operator=(const CheckedFileConsumer&) = delete;

    OFBool good() const override { return m_status.good(); }
    OFCondition status() const override { return m_status; }
    OFBool isFlushed() const override { return OFTrue; }
    // Reports unlimited room, so the stream never holds bytes back waiting for space.
    offile_off_t avail() const override { return std::numeric_limits<offile_off_t>::max(); }
    offile_off_t write(const void* buf, offile_off_t buflen) override
    {
        if (m_file && m_status.good() && buflen > 0
            && std::fwrite(buf, 1, static_cast<std::size_t>(buflen), m_file) != static_cast<std::size_t>(buflen))
            fail();
        return buflen;
    }
    void flush() override
    {
        if (m_file && m_status.good() && std::fflush(m_file) != 0)
            fail();
    }
    // Ends the file; false when anything failed.
    bool close()
    {
        flush();
        if (m_file) {
            // A close failure is kept only when nothing failed before, so the first error is the
            // one reported; m_file is nulled so the destructor does not close it again.
            if (std::fclose(m_file) != 0 && m_status.good())
                fail();
            m_file = nullptr;
        }
        return m_status.good();
    }
    int systemError() const { return m_error; }

private:
    void fail()
    {
        m_error = errno != 0 ? errno : EIO;
        m_status = makeOFCondition(OFM_dcmdata, 19, OF_error, platform::systemErrorText(m_error).c_str());
    }

    std::FILE* m_file = nullptr;
    OFCondition m_status = EC_Normal;
    int m_error = 0;
};

class CheckedOutputStream : public DcmOutputStream
{
public:
    explicit CheckedOutputStream(CheckedFileConsumer& consumer) : DcmOutputStream(&consumer) {}
};

} // namespace

DcmSaveOutcome dcmSaveFileChecked(DcmFileFormat& file, const std::string& path, E_TransferSyntax xfer,
                                  E_EncodingType encoding, E_GrpLenEncoding groupLength,
                                  E_PaddingEncoding padding, E_FileWriteMode mode)
{
    DcmSaveOutcome outcome;
    DcmDataset* dataset = file.getDataset();
    if (!dataset) {
        outcome.condition = EC_IllegalCall;
        return outcome;
    }
    // EXS_Unknown writes in the transfer syntax the dataset was read with.
    if (xfer == EXS_Unknown)
        xfer = dataset->getOriginalXfer();
    bool removeAtEnd = false;
    {
        CheckedFileConsumer consumer(path);
        if (!consumer.good()) {
            outcome.condition = consumer.status();
            outcome.systemError = consumer.systemError();
            return outcome;
        }
        CheckedOutputStream stream(consumer);
        DcmWriteCache cache;
        file.transferInit();
        if (mode == EWM_dataset)
            outcome.condition = dataset->write(stream, xfer, encoding, &cache, groupLength, padding, 0, 0);
        else
            outcome.condition = file.write(stream, xfer, encoding, &cache, groupLength, padding, 0, 0, 0, mode);
        file.transferEnd();
        // Hands bytes still buffered in the stream to the consumer before close, so a write
        // failing there still reaches the outcome.
        stream.flush();
        // A failed write, flush or close replaces DCMTK's condition, so the caller gets the
        // system's error instead of DCMTK's.
        if (!consumer.close()) {
            outcome.condition = consumer.status();
            outcome.systemError = consumer.systemError();
        }
        // Any bad condition, DCMTK's or the file's, marks the partial file for removal once the
        // block has closed it.
        removeAtEnd = outcome.condition.bad();
    }
    if (removeAtEnd)
        std::remove(path.c_str());
    return outcome;
}

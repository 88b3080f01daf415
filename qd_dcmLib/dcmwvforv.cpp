/*
 * Wraps the plug-in's import and export for one waveform object, copying the plug-in's error,
 * refusal and system error here when a conversion fails, and turning a thrown exception into an
 * error code. convertOrv2Dcm fills the object from a recording and keeps the plug-in's software
 * version, which the save writes later. saveDcmFile writes the object as a dataset, adds Software
 * Versions and a content-derived identity, then saves it with a check.
 */
#include "dcmwvforv.h"

#include "dcmerrors.h"
#include "dcmobjectidentity.h"
#include "dcmsavefile.h"
#include "debuglog.h"

#include <cstdio>
#include <exception>
#include <new>

CDcmWvfOrv::CDcmWvfOrv() = default;

CDcmWvfOrv::~CDcmWvfOrv()
{
    m_lastError.clear();
}

int CDcmWvfOrv::convertOrv2Dcm(CDcmWvfPluginOrv* plugin, std::string path, TWaveformParams patient)
{
    m_lastError.clear();
    if (!plugin) {
        m_lastError = "CDcmWvfOrv::convertOrv2Dcm() no plug-in";
        return DCM_ERR_NO_OBJECT;
    }
    m_refusal.clear();
    int code;
    try {
        code = plugin->convertOrv2Dcm(this, std::move(path), std::move(patient));
    } catch (const std::exception&) { // memory ran out: no exception leaves a worker thread
        m_lastError = "CDcmWvfOrv::convertOrv2Dcm() out of memory";
        debugLogFailure(m_lastError);
        return DCM_ERR_STORE_SAMPLES;
    }
    if (code != 0) {
        m_lastError = plugin->getLastError();
        m_refusal = plugin->getRefusalReason();
    }
    // Taken whether or not the conversion succeeded; save writes "0" in its place while it is
    // empty.
    m_softwareVersion = plugin->softwareVersion();
    return code;
}

int CDcmWvfOrv::convertDcm2Orv(CDcmWvfPluginOrv* plugin, std::string outPath, const TWaveformParams* params)
{
    m_lastError.clear();
    if (!plugin) {
        m_lastError = "CDcmWvfOrv::convertDcm2Orv() no plug-in";
        return DCM_ERR_NO_OBJECT;
    }
    m_refusal.clear();
    m_systemError = 0;
    int code;
    try {
        code = plugin->convertDcm2Orv(this, std::move(outPath), params);
    } catch (const std::exception&) { // memory ran out: no exception leaves a worker thread
        m_lastError = "CDcmWvfOrv::convertDcm2Orv() out of memory";
        debugLogFailure(m_lastError);
        return DCM_ERR_OPEN_FILE;
    }
    if (code != 0) {
        m_lastError = plugin->getLastError();
        m_refusal = plugin->getRefusalReason();
        m_systemError = plugin->getSystemError();
    }
    return code;
}

int CDcmWvfOrv::saveDcmFile(std::string path)
{
    // save allocates without throwing, but writing the dataset can still throw, so the whole call
    // sits in the try.
    try {
        return save(path);
    } catch (const std::exception&) { // memory ran out: no exception leaves a worker thread
        m_lastError = "CDcmWvfOrv::saveDcmFile() out of memory";
        debugLogFailure(m_lastError);
        return DCM_ERR_WRITE_DATASET;
    }
}

int CDcmWvfOrv::save(const std::string& path)
{
    m_lastError.clear();
    m_systemError = 0;
    // The nothrow form gives null instead of throwing, so the check below is what sees the memory
    // running out.
    DcmFileFormat* file = new (std::nothrow) DcmFileFormat();
    if (!file) {
        m_lastError = "CDcmWvfOrv::saveDcmFile() out of memory";
        return DCM_ERR_WRITE_DATASET;
    }
    OFCondition cond = write(file->getDataset(), true /*check*/, true /*invent*/);
    // Its presence tells the import that sample positions count from 1.
    if (cond.good())
        cond = file->getDataset()->putAndInsertString(
            DCM_SoftwareVersions, m_softwareVersion.empty() ? "0" : m_softwareVersion.c_str());
    // The same content, the same object: a repeat never lands twice.
    if (cond.good())
        cond = DcmObjectIdentity::assign(*file->getDataset());
    // The first of the three steps to fail stops the rest, and its text becomes the last error.
    if (cond.bad()) {
        m_lastError = cond.text();
        delete file;
        return DCM_ERR_WRITE_DATASET;
    }
    // A half-written file of ours is no DICOM file: it goes.
    const DcmSaveOutcome saved =
        dcmSaveFileChecked(*file, path, EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL, EPD_noChange,
                           EWM_fileformat);
    // Freed before the outcome is checked, so the failure branch and the success branch both
    // release it.
    delete file;
    if (saved.condition.bad()) {
        m_lastError = std::string("unable to write ") + path + ": " + saved.condition.text();
        // Only a failed file write sets this; every other failure of save leaves it 0 from the
        // reset at the start.
        m_systemError = saved.systemError;
        return DCM_ERR_SAVE_FILE;
    }
    return 0;
}

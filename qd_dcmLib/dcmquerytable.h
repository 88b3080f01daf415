#ifndef MALVORANT_DCMQUERYTABLE_H
#define MALVORANT_DCMQUERYTABLE_H

#include "dcmfindscu.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Result of a query whose answer could not be written into its table: not a
// DICOM step, so outside the numbered steps (its class is "other failure").
const int kDcmErrResultTable = 9944;

// One worklist or PACS query of the DICOM worker and the rewrite of its
// result table.
struct DcmQueryRequest
{
    bool worklist = true;          // worklistTable, otherwise pacsTable
    std::string host;
    int port = 104;
    std::string calledAeTitle;
    std::string callingAeTitle;
    std::string patientId;
    std::string patientName;
    std::string ownerFirst;
    std::string ownerLast;
    int applicationType = 1;
    // Bounds of the query; 0 keeps the find client's defaults.
    int acseTimeout = 0;
    int dimseTimeout = 0;
    int totalSeconds = 0;
    std::int64_t maxBytes = 0;
    // Ends the query's network waits from another thread; may be null.
    CDcmJobCancel* cancel = nullptr;
    // A PACS list is written as soon as the studies are listed, then their
    // patient details are asked for in small batches; each step is told here
    // (studies listed, studies whose details were asked, studies the PACS
    // answered for). May be empty.
    std::function<void(int listed, int asked, int read)> progress;
};

namespace DcmQueryValues {
// Seconds of a "YYYYMMDD[HHMMSS]" text read as wall-clock time (the form of
// every time column); 0 when it is not a date from 1970 on.
std::int64_t timeStamp(const std::string& dateTime);
// A record's study date and time as a row keeps it: NULL without a date.
QVariant studyTime(const std::string& dateTime);
// A Patient's Birth Date (a DA value) as every birth date is kept
// (birthDateStamp); 0 when it is no date from 1970 on.
std::int64_t birthDate(const std::string& date);
// Species number of the patient store, 0 for anything not in its list.
int speciesNumber(const std::string& species);
// A Patient's Weight text (a Decimal String, read whole) as the tables
// store it (six significant digits); 0 when it is no such number or negative.
double weight(const std::string& text);
// The patient store's sex code of Patient's Sex and Sex Neutered when they
// say it in full: 1 to 4 for "M" or "F" with "UNALTERED" or "ALTERED", 0 for
// "O" (other); -1 for anything else: "M" alone does not say intact, and a
// text that is no sex says none.
int knownSexNumber(const std::string& sex, const std::string& neutered);

// The patient details a worklist or PACS answer or a DICOM object gives, as
// their rows hold them: NULL for each one not said (or said as nothing the patient
// store can hold: a species outside its list, a weight of 0, a birth date
// before 1970); ownerFirst empty when not said.
struct Details
{
    QVariant species;   // speciesTable id
    QVariant breed;
    QVariant sex;       // the patient store's code
    QVariant birthdate;
    QVariant weight;    // kilograms
    QString ownerFirst;
};
Details details(const NsCDcmFindScu::TResponseRecord& record);
}

class CDcmQueryTable
{
public:
    static QString tableName(bool worklist);

    // Replaces every row of the table with the find client's records, in one
    // transaction on db (the calling thread's own connection). Gives the
    // number of rows written, or -1 with errorText set; the old rows stay then.
    static int replaceRows(const QSqlDatabase& db, bool worklist, CDcmFindScu& scu,
                           std::string& errorText);

    // Writes the patient details of the find client's records into the
    // pacsTable rows of their studies, in one transaction; what a record
    // does not say is written NULL. Gives the number of the asked studies
    // (every listed one when asked is empty) the records answered for, or -1
    // with errorText set when the database refused.
    static int updateDetails(const QSqlDatabase& db, CDcmFindScu& scu, std::string& errorText,
                             const std::vector<std::string>& asked = {});

    // Studies of a PACS list asked for their details at a time: each answer
    // needs the PACS to read this many files at most.
    static constexpr int kDetailBatch = 16;
};

// Runs the query and, when it succeeded, the rewrite of its table. Gives the
// job's result code: 0, a DcmErrorCode of the query with errorText
// "findScu(...) returned ...", or kDcmErrResultTable; failure, when given,
// says why in terms the caller can act on.
int runDcmQueryJob(const DcmQueryRequest& request, const QSqlDatabase& db,
                   std::string& errorText, int* rowsWritten = nullptr,
                   DcmFailure* failure = nullptr);

#endif

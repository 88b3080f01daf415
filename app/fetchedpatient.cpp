/*
 * Turns a PACS find response into the patient store's details, finds the stored patient it names,
 * and fills that patient's unknown details from it, telling the user when the database refuses the
 * write.
 */
#include "fetchedpatient.h"

#include "dbfailure.h"
#include "dcmquerytable.h"
#include "debuglog.h"
#include "writealerts.h"

namespace fetchedpatient {

PatientRecord detailsOf(const NsCDcmFindScu::TResponseRecord& object)
{
    const DcmQueryValues::Details said = DcmQueryValues::details(object);
    PatientRecord known;
    // Null species, sex and birth date become 0; weight and the owner's first name pass as they
    // are.
    known.species = said.species.isNull() ? 0 : said.species.toInt();
    known.breed = said.breed.toString();
    known.sex = said.sex.isNull() ? 0 : said.sex.toInt();
    known.birthdate = said.birthdate.isNull() ? 0 : said.birthdate.toLongLong();
    known.weight = said.weight;
    known.ownerFirst = said.ownerFirst;
    return known;
}

int storedPatientOf(CPatientMan& patients, const NsCDcmFindScu::TResponseRecord& object)
{
    auto text = [](const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    // An object without a patient name matches nobody and is not looked up.
    if (object.patientName.empty())
        return 0;
    return patients.findPatient(text(object.patientId), text(object.patientName), text(object.ownerFirst),
                                text(object.ownerLast));
}

void complete(CPatientMan& patients, int patientId, const NsCDcmFindScu::TResponseRecord& object,
              QmlItems& items)
{
    // The watch starts before the fill so it sees that call's database failure; a refusal without
    // one is only logged.
    const DbFailureWatch watch;
    if (patients.fillUnknownDetails(patientId, detailsOf(object)))
        return;
    const std::string about = "CQmlInterface::dcmRespLoadFromPacs() the details of the fetched study for patient "
                              + toStdString(patientId);
    if (watch.failed())
        writealerts::notSaved(items, writealerts::Change::FetchedPatient, watch, about);
    else
        debugLogError(about + " were not given to the patient");
}

} // namespace fetchedpatient

#ifndef MALVORANT_TESTS_DICOMRUN_H
#define MALVORANT_TESTS_DICOMRUN_H

#include "appharness.h"
#include "dcmcomm.h"
#include "dcmnetconfig.h"
#include "dicomrig.h"
#include "dicomstatus.h"

#include <QByteArray>
#include <QString>

// A run of a DICOM journey through the screens: its peers are Orthanc with
// MALVORANT_DICOM_PEER=orthanc (CTest's second run of such a test), DCMTK's
// tools otherwise; the simulated device streams at four times its pace, and
// every DICOM network wait of the program takes timeoutSeconds.
struct DicomRun
{
    bool orthanc = false;
    QString error; // why the run can't go on; empty when it can

    explicit DicomRun(int timeoutSeconds)
    {
        orthanc = qEnvironmentVariable("MALVORANT_DICOM_PEER") == QLatin1String("orthanc");
        if (orthanc && !dicomrig::ToolPeer::orthancInstalled())
            error = QStringLiteral("Orthanc with its worklist plug-in is not installed (tools/install-deps "
                                   "installs it)");
        else if (DcmNetConfig::applyTimeout(timeoutSeconds) != timeoutSeconds)
            error = QStringLiteral("the DICOM timeout could not be set");
        qputenv("MALVORANT_DEVICE", "simulated");
        qputenv("MALVORANT_SIM_TIME_SCALE", "4");
    }

    // The PACS saved as the settings screen saves it (local AE title
    // "MALVORANT" on localPort, no worklist) and its connection test passed;
    // false when it did not pass within ms.
    static bool usePacs(CQmlInterface& bridge, quint16 localPort, const dicomrig::ToolPeer& pacs, int ms)
    {
        bridge.updateDcmSettingsGeneral(QStringLiteral("MALVORANT"), QString::number(localPort),
                                        QStringLiteral("Clinic Nord"));
        bridge.updateDcmSettingsPacs(pacs.aeTitle(), QStringLiteral("127.0.0.1"), QString::number(pacs.port()));
        bridge.updateDcmSettingsMwl(QString(), QString(), QString());
        return AppHarness::waitFor([&] { return bridge.items().read(qml::Prop::DicomPacsConfigStatus).toInt() == 1; },
                                   ms)
            && answered(bridge, ms);
    }

    // What was asked of a peer is answered: the DICOM front is free, no
    // re-test runs and the busy indicator is off. False when ms passed first.
    static bool answered(CQmlInterface& bridge, int ms)
    {
        return AppHarness::waitFor([&] {
            return !bridge.dcmComm()->isBusy() && !bridge.dicomStatus().isRetesting()
                && !bridge.items().read(qml::Prop::BusyIndicatorRunning).toBool();
        }, ms);
    }
};

#endif

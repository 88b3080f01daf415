/*
 * Holds the ECG viewer's display parameters and keeps the chart, the stored settings and the
 * values published to the UI in step. The constructor seeds the parameters from the settings with
 * display mode -1, so a first apply with any other mode counts as a change. apply pushes every
 * parameter to the chart. Only on a real change does it reset the filter chains, save the settings
 * in hundredths and republish, either in full or in the shorter update form. footerLine builds the
 * status text from the parameters and the mains notch.
 */
#include "viewersettings.h"

#include "chartpublisher.h"
#include "dbfailure.h"
#include "debuglog.h"
#include "ecgchart.h"
#include "settingsman.h"
#include "sqlexec.h"

#include <QSqlQuery>

#include <cmath>

namespace {

// Settings keep gain and speed in hundredths; a value that is no number is kept as 0.
int hundredths(double value)
{
    const double h = value * 100.0;
    // Values that are not finite, or whose hundredths exceed 2e9 and would overflow the int cast,
    // are stored as 0. Example: 2.5 mm/mV gives 250.
    if (!std::isfinite(h) || std::fabs(h) > 2e9)
        return 0;
    // A hair above the exact value, so 2.5 never truncates to 249.
    return int(h + (h >= 0 ? 1e-6 : -1e-6));
}

} // namespace

ViewerSettings::ViewerSettings(CSettingsMan* settings, QSqlDatabase* database, EcgChart* chart,
                               ChartPublisher* publisher, InputDeviceSelector* devices)
    : m_settings(settings), m_db(database), m_chart(chart), m_publisher(publisher), m_devices(devices)
{
    // -1 makes the first apply differ from these parameters.
    m_params.ecgDisplayMode = -1;
    // Settings hold hundredths, so 250 becomes 2.5.
    m_params.gain = m_settings->gain / 100.0;
    m_params.speed = m_settings->speed / 100.0;
    m_params.showHeartRateActive = m_settings->showHeartRateActive == 1;
    m_params.playHeartBeatActive = m_settings->playHeartBeatActive == 1;
    m_params.showIndicatorHints = m_settings->showIndicatorHints;
    for (EcgFilterChain& chain : m_chains)
        chain.init();
}

ViewerParams ViewerSettings::storedParams() const
{
    ViewerParams p;
    p.ecgDisplayMode = m_settings->ecgDisplayMode;
    p.gain = m_settings->gain / 100.0;
    p.speed = m_settings->speed / 100.0;
    p.showHeartRateActive = m_settings->showHeartRateActive == 1;
    p.playHeartBeatActive = m_settings->playHeartBeatActive == 1;
    p.showIndicatorHints = m_settings->showIndicatorHints;
    return p;
}

bool ViewerSettings::setViewerParams(const ViewerParams& params)
{
    return apply(params, true);
}

bool ViewerSettings::updateViewerParams(const ViewerParams& params)
{
    return apply(params, false);
}

bool ViewerSettings::apply(const ViewerParams& p, bool fullPublish)
{
    // Compared before m_params is overwritten; the result decides everything after the chart
    // update.
    const bool changed = p != m_params;
    debugLog(4, std::string("CQmlInterface::setViewerParams() settingsHaveChanged=") +
                    (changed ? "true" : "false"));

    // Only mode and gain are copied first, so m_params.speed still holds the old speed for the
    // comparison below.
    m_params.ecgDisplayMode = p.ecgDisplayMode;
    m_params.gain = p.gain;
    m_chart->setDisplayMode(p.ecgDisplayMode);
    m_chart->setGain(p.gain);
    // The chart still holds the old speed, so the left edge keeps its time.
    if (!m_chart->isStreaming() && p.speed != m_params.speed)
        m_chart->setHorizontalFlickableWidth(p.speed);
    m_params = p;
    m_chart->setSpeed(p.speed);
    m_chart->setFilterFlags(p.powerFilterActive, p.artifactFilterActive);

    // The layout is recomputed even when nothing changed. An unchanged call then returns false
    // without saving or publishing.
    m_chart->computeColumnLayout();
    if (!changed)
        return false;

    m_chart->resetColumn();
    // 0 turns the notch off. Otherwise it is 60 when the stored setting is 1, else 50.
    m_mainsNotch = !p.powerFilterActive ? 0 : (m_settings->powerIs60Hz == 1 ? 60 : 50);
    // Every chain gets the same notch and low-pass flag and is reset, so no chain carries state
    // from the old filters.
    for (EcgFilterChain& chain : m_chains) {
        chain.notch = m_mainsNotch;
        chain.lowPass = p.artifactFilterActive ? 1 : 0;
        chain.reset();
    }

    m_settings->ecgDisplayMode = p.ecgDisplayMode;
    m_settings->speed = hundredths(p.speed);
    m_settings->gain = hundredths(p.gain);
    m_settings->showHeartRateActive = p.showHeartRateActive ? 1 : 0;
    m_settings->playHeartBeatActive = p.playHeartBeatActive ? 1 : 0;
    m_settings->showIndicatorHints = p.showIndicatorHints;
    const DbFailureWatch watch;
    // A failed save is told through the publisher when there is one, otherwise only logged. The
    // new values stay in memory and on the chart either way.
    if (!m_settings->saveSettings(SettingsDisplay, CSettingsMan::SaveBy::User)) {
        if (m_publisher)
            m_publisher->tellSettingsNotSaved(watch);
        else
            logWatchedFailure(watch, "the display settings could not be saved");
    }

    // A streaming chart restarts its sweep at the left edge under the new settings.
    if (m_chart->isStreaming())
        m_chart->setSweepPosition(0);

    if (fullPublish)
        setUiDataViewerSettings();
    else
        updateUiDataViewerSettings();

    // A streaming chart gets InitEcgData; a still recording gets RefreshEcgData.
    m_publisher->invokeEcgChart(m_chart->isStreaming() ? ChartPublisher::ChartCall::InitEcgData
                                                       : ChartPublisher::ChartCall::RefreshEcgData);
    return true;
}

void ViewerSettings::publishCommon()
{
    using V = ChartPublisher::UiValue;
    m_publisher->setUiData(V::PowerFilterActive, m_params.powerFilterActive);
    m_publisher->setUiData(V::ArtifactFilterActive, m_params.artifactFilterActive);
    m_publisher->setUiData(V::EcgGridIdx, m_settings->ecgGridIdx);
    m_publisher->setUiData(V::ShowBeatsPerMinute, m_settings->showHeartRateActive == 1);
    m_publisher->setUiData(V::SelectedSpecies, m_settings->selectedSpecies);
}

void ViewerSettings::setUiDataViewerSettings()
{
    // The stored device too is selected once the screens can show it.
    if (!m_publisher->isUiDataBound())
        return;
    publishCommon();
    m_publisher->setUiData(ChartPublisher::UiValue::RecordingTime, m_settings->recordingSeconds);
    m_publisher->setUiData(ChartPublisher::UiValue::FooterLineLeft, footerLineLeft());

    // Selecting a device needs the database and a stored device name. A device not found in
    // discoveryTable leaves the selection as it is.
    if (!m_db || m_settings->bzdevice.isEmpty())
        return;
    QSqlQuery q(*m_db);
    if (!runQuery(q, QStringLiteral("select idx from discoveryTable where device=?"),
                  {m_settings->bzdevice}, "CQmlInterface::setUiDataViewerSettings()") ||
        !q.next())
        return;
    const int idx = q.value(0).toInt();
    // Selecting the same device again would restart its decoder mid-stream
    // and rewrite the settings for nothing.
    if (m_devices && m_devices->selectedInputDevice() != m_settings->bzdevice)
        m_devices->setInputChannel(0, idx);
}

void ViewerSettings::updateUiDataViewerSettings()
{
    if (!m_publisher->isUiDataBound())
        return;
    publishCommon();
    // Unlike the full form, this publishes ShowHeartRateActive instead of the recording time and
    // never reselects the device.
    m_publisher->setUiData(ChartPublisher::UiValue::ShowHeartRateActive, m_settings->showHeartRateActive == 1);
    m_publisher->setUiData(ChartPublisher::UiValue::FooterLineLeft, footerLineLeft());
}

QString ViewerSettings::footerLineLeft() const
{
    return footerLine(m_params, m_mainsNotch);
}

QString ViewerSettings::footerLine(const ViewerParams& p, int mainsNotch)
{
    // An unknown mode gives an empty name, so the line then starts with ", ".
    const EcgModeLayout* layout = EcgChart::modeLayout(p.ecgDisplayMode);
    QString line = QLatin1String(layout ? layout->name : "");
    line += QLatin1String(", ") + QString::number(p.speed, 'g', 6) + QLatin1String("mm/sec, ") +
            QString::number(p.gain, 'g', 6) + QLatin1String("mm/mV");
    // Example: both filters on with a 60 Hz notch add ", Filters: 60Hz, Artifact". With only the
    // artifact filter, the suffix is ", Filters: Artifact".
    if (p.powerFilterActive || p.artifactFilterActive) {
        line += QLatin1String(", Filters: ");
        if (p.powerFilterActive)
            line += QLatin1String(mainsNotch == 60 ? "60Hz" : "50Hz");
        if (p.powerFilterActive && p.artifactFilterActive)
            line += QLatin1String(", ");
        if (p.artifactFilterActive)
            line += QLatin1String("Artifact");
    }
    return line;
}

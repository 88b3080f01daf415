/*
 * Drives the live monitor. streamStartStop resets all per-stream state and starts or stops the
 * source; BtLiveSource passes each call through to the Bluetooth stream. On each tick,
 * updateStreamedEcg drains the source's samples through processSample, which checks lead placement
 * and interference, feeds the lead-in ring and any running recording, and draws into per-trace
 * point tables. drawChart then hands those tables, the cursor and the marks to the chart series.
 * Writing to the recording, tick-level checks for lost links or finished time, and the Record
 * button's state all rest on flags these calls share (m_writeFailed, m_recordingLinkLost,
 * m_leadInComplete).
 */
#include "liveview.h"

#include "debuglog.h"
#include "fileman.h"
#include "qmlitems.h"
#include "rawstreambt.h"
#include "recordingcontrol.h"
#include "toneplayer.h"
#include "uipublisher.h"
#include "viewersettings.h"

#include <QXYSeries>
#include <QtDebug>

#include <cmath>

using namespace qml;

bool BtLiveSource::getData(EcgStreamSample* out) { return m_stream->getData(out); }
bool BtLiveSource::isConnected() const { return m_stream->socketLayer()->isConnected(); }
bool BtLiveSource::isBatteryLow() const { return m_stream->isBatteryLow(); }
void BtLiveSource::startStop(bool start) { m_stream->startStop(start); }
// A device counts as chosen once the stream has a non-empty selected address; streamStartStop uses
// this to decide whether to run the device finder first.
bool BtLiveSource::hasDevice() const { return !m_stream->selectedAddress().isEmpty(); }

LiveView::LiveView(QmlItems& items, const EngineParts& engine, UiPublisher& publisher,
                   EcgChart& chart)
    : m_items(items), m_engine(engine), m_publisher(publisher), m_chart(chart)
{
    // Texts for rates 0 to 1000 are built once, so processSample picks the label by index rather
    // than formatting a number; it clamps any rate outside this range to 0 first.
    m_rateTexts.reserve(1001);
    for (int r = 0; r <= 1000; ++r)
        m_rateTexts << QString::number(r);
    fillSpeciesAnalysisParams(m_params, m_species);
}

LiveView::~LiveView() = default;

void LiveView::loadSpeciesAnalysisParams(int species)
{
    // Any species other than canine or feline falls back to kSpeciesOther, for which analyse
    // clears every warning and skips the beat analysis.
    m_species = species == kSpeciesCanine || species == kSpeciesFeline ? species : kSpeciesOther;
    fillSpeciesAnalysisParams(m_params, m_species);
    // What the ring holds of a running recording belongs to its file.
    if (isRecording())
        return;
    // A lead-in for the new species is gathered afresh.
    const bool wasComplete = m_leadInComplete;
    clearLeadIn();
    // A lead-in that was complete is now gone, so the state is pushed to the screen even if the
    // cached value happens to match.
    publishCanRecord(wasComplete);
}

void LiveView::clearLeadIn()
{
    m_ringWrite = m_ringRead = m_ringCount = 0;
    m_leadInComplete = false;
}

bool LiveView::samplesArriving() const
{
    // An invalid timer means no real sample since the last start or stop, which counts as silence
    // just like a gap longer than kSilenceMs.
    return m_streaming && m_connected && m_sinceSample.isValid() && m_sinceSample.elapsed() <= kSilenceMs;
}

void LiveView::publishCanRecord(bool force)
{
    const bool can = canRecord();
    // Unless forced, the property is set only on a change, so the per-sample and per-tick calls
    // cost no QML update.
    if (!force && can == m_canRecordShown)
        return;
    m_canRecordShown = can;
    m_items.set<P::IsLeadInComplete>(can);
}

bool LiveView::isMonitorShown() const
{
    return m_publisher.displayState() == UiPublisher::Streaming;
}

bool LiveView::isRecording() const
{
    return m_recording && m_recording->isRecording();
}

void LiveView::stopRecording()
{
    if (m_recording)
        m_recording->recordStartStop(false);
}

void LiveView::connectRetry()
{
    // The stream would reconnect under the recording and leave a gap in it
    // that nothing shows: the next tick ends the recording instead.
    if (isRecording()) {
        m_recordingLinkLost = true;
    } else if (m_leadInComplete) {
        // A lead-in with a gap is none: it is gathered again once the link is back.
        clearLeadIn();
        publishCanRecord();
    }
    m_wasConnected = false;
    // Each call counts one retry. Only the call that reaches kRetryLimit exactly stops the refresh
    // timer, the source and the busy indicator and raises ItsaRetry; later calls just keep
    // counting.
    ++m_retries;
    if (m_retries == kRetryLimit) {
        m_items.set<P::StreamRefreshTimerRunning>(false);
        if (m_source)
            m_source->startStop(false);
        m_items.set<P::IsBtConnected>(false);
        m_items.set<P::BusyIndicatorRunning>(false);
        m_items.set<P::ItsaRetry>(1);
    }
    m_connected = false;
}

void LiveView::streamStartStop(bool start)
{
    debugLog(2, std::string("CQmlInterface::streamStartStop start=") + (start ? "true" : "false") +
                    ", currentFileId=" + toStdString(m_engine.files->currentEcgId()));
    // Every start or stop clears the retry count, abort request and link-lost flag, so failures of
    // an earlier connection never carry into this one.
    m_streaming = start;
    m_wasConnected = false;
    m_items.set<P::AbortConnecting>(false);
    m_items.set<P::ItsaRetry>(0);
    m_abortRequested = false;
    m_retries = 0;
    m_recordingLinkLost = false;

    // Nothing has arrived from this start (or stop) yet: Record waits for a
    // whole lead-in of samples that do.
    m_sinceSample.invalidate();
    clearLeadIn();
    publishCanRecord(true);
    if (start) {
        m_beatDelay = {};
        m_vectorError = {};
        m_beatless = {};
        // Both lead analyses restart on m_params, which the constructor or
        // loadSpeciesAnalysisParams must have filled for the current species.
        for (CEcgAnalysis& a : m_analysis) {
            a.initStream(&m_params);
            a.setMode(6);
        }
        m_wrongPolarity = {};
        for (int c = 0; c < 2; ++c) {
            m_noiseBand[std::size_t(c)].reset();
            m_noiseAverage[std::size_t(c)].reset();
            m_noise[std::size_t(c)] = 0;
        }
        m_rateRefresh = 0;
        m_lastRate = -1;
        m_chart.setStreaming(true);
        m_chart.setSweepPosition(0);
        m_chart.resetColumn();
        // Forced so the tables are laid flat at each trace's offset even when sweep and mode are
        // unchanged, leaving nothing of the previous stream drawn.
        prepareTable(true);
        m_publisher.setDisplayState(UiPublisher::Streaming);
        m_firstUpdate = true;
        m_sampleCount = 0;
        m_leadCloseCounter = m_interferenceCloseCounter = 0;
        m_interferenceDismissed = m_leadWarningDismissed = false;
        m_writeFailed = false;
        m_items.set<P::ButtonActionImgType>(0);
        m_items.invoke<C::QmlInitEcgData>();
        m_items.set<P::StreamRefreshTimerRunning>(true);
    } else {
        m_items.set<P::StreamRefreshTimerRunning>(false);
        m_items.set<P::BeatsPerMinuteLabel>(QString());
        m_chart.setStreaming(false);
        // A running recording is ended by stopping it; hiding or redrawing is left to the
        // recording's own stop.
        if (isRecording()) {
            stopRecording();
        } else if (m_publisher.displayState() == UiPublisher::Streaming) {
            // The monitor stays on screen without its stream: no trace
            // stands there as if it were live, and no stored recording is
            // drawn into it.
            m_items.invoke<C::QmlHideEcg>();
        } else {
            m_publisher.showFile();
        }
        m_items.set<P::IsBtConnected>(false);
        m_connected = false;
    }
    if (!m_source)
        return;
    if (start && !m_source->hasDevice() && m_deviceFinder) {
        // A newcomer has chosen no device yet: an inquiry finds one and
        // starts the stream with it.
        m_deviceFinder();
        return;
    }
    m_source->startStop(start);
}

void LiveView::updateStreamedEcg(const EcgSeries& series)
{
    if (!m_source)
        return;
    const EcgModeLayout* layout = EcgChart::modeLayout(m_chart.displayMode());
    const int traces = layout ? layout->traces : 0;

    // In the live view with the link down, the traces are hidden. Otherwise the display mode's
    // traces, plus the cursor, error and marker series, are made visible.
    if (m_publisher.isLiveView() && !m_source->isConnected()) {
        m_items.set<P::IsBtConnected>(false);
        m_chart.hideEcg(series);
    } else {
        for (int k = 0; k < traces; ++k) {
            if (series[k])
                series[k]->setVisible(true);
        }
        for (int k = EcgSeries::Cursor; k < EcgSeries::Count; ++k) {
            if (series[k])
                series[k]->setVisible(true);
        }
    }

    // Runs once per start, on the first tick that finds the monitor shown, its bottom area bound
    // and the source connected. The counters restart here, so warnings wait kWarnAfterSamples from
    // this point.
    if (m_firstUpdate && m_publisher.displayState() == UiPublisher::Streaming
        && m_items.isBound(Item::BottomArea) && m_source->isConnected()) {
        m_firstUpdate = false;
        m_sampleCount = 0;
        m_leadCloseCounter = m_interferenceCloseCounter = 0;
        m_interferenceDismissed = m_leadWarningDismissed = false;
        m_items.invoke<C::QmlDoStreaming>();
    }

    if (m_abortRequested) {
        streamStartStop(false);
        m_items.set<P::AbortConnecting>(false);
        m_abortRequested = false;
        return;
    }

    bool gotSample = true;
    EcgStreamSample sample{};
    // Samples are drained until the source has none or the stream stops. The connection is checked
    // on every pass, including the last one that found no sample, so a drop is seen even when
    // nothing arrives.
    while (m_streaming && gotSample) {
        gotSample = m_source->getData(&sample);
        const bool connected = m_source->isConnected();
        const bool recordingCut = m_recordingLinkLost && isRecording();
        m_recordingLinkLost = false;
        // A lost link with no recording restarts the stream in place. With a recording, the
        // recording is marked and the stream stays stopped until the user comes back.
        if (recordingCut || (m_wasConnected && !connected)) {
            m_items.invoke<C::QmlCloseSpecies>();
            // A cut recording is finished, keeps what came and is offered
            // for assignment (or set aside when nothing came), with a word
            // why it ended early; the stream comes back when the user
            // returns to the live view.
            const bool wasRecording = isRecording();
            if (wasRecording)
                m_recording->markLinkLost();
            streamStartStop(false);
            if (wasRecording)
                return;
            streamStartStop(true);
        }
        m_wasConnected = connected;
        m_connected = connected;
        m_items.set<P::IsBtConnected>(connected);
        if (!m_deviceSearchRunning)
            m_items.set<P::BusyIndicatorRunning>(false);
        if (gotSample && connected && m_streaming) {
            processSample(sample);
            // Only real samples (type 0 or above) are counted toward the chosen duration; a true
            // from countSample means the duration is reached.
            if (sample.type >= 0 && isRecording() && m_recording->countSample()) {
                // The chosen time is complete: as when the timer runs out.
                debugLog(2, "recording time reached");
                streamStartStop(false);
                return;
            }
        }
        if (m_writeFailed) {
            // As when the recording time runs out: the recording ends and
            // the stream with it, so nothing is drawn over the recording.
            m_writeFailed = false;
            stopRecording();
            streamStartStop(false);
            return;
        }
        // The low-battery indicator is released only at the start of a sweep, once the source no
        // longer reports a low battery.
        if (m_chart.sweepPosition() == 0 && m_batteryShown && !m_source->isBatteryLow()) {
            m_batteryShown = false;
            debugLog(4, "status check releases batt low event--------------------------------------------------------------");
            m_items.set<P::BatteryLowIndicator>(false);
        }
    }
    // Record follows the samples: off while none arrive.
    publishCanRecord();
    // Nothing the recording took waits in the program for a second.
    if (isRecording() && !m_engine.files->writeThrough()) {
        debugLog(2, "error writing file"); // the stop says why, once
        stopRecording();
        streamStartStop(false);
        return;
    }
    // Drawing is skipped when anything above stopped the stream during this tick.
    if (m_streaming)
        drawChart(series);
}

void LiveView::processSample(const EcgStreamSample& sample)
{
    ++m_sampleCount;
    // Events carry negative types and don't restart the silence timer, so a device that sends only
    // events counts as silent.
    if (sample.type >= 0)
        m_sinceSample.start();
    // The analysis and the ring see R-peak samples as plain samples; the untouched type still
    // triggers the heartbeat tone below.
    EcgStreamSample copy = sample;
    if (copy.type == ECG_SAMPLE_RPEAK)
        copy.type = ECG_SAMPLE;

    // Each lead's noise is its band-pass output, rectified and averaged; analyse compares it with
    // 24.
    for (int c = 0; c < 2; ++c) {
        const double value = c == 0 ? copy.leadI : copy.leadII;
        const double band = m_noiseBand[std::size_t(c)].processBandPass(value);
        m_noise[std::size_t(c)] = m_noiseAverage[std::size_t(c)].process(std::fabs(band));
    }
    analyse(copy);
    feedRing(copy);

    const int type = sample.type;
    if (type < 0) {
        handleEvent(type);
        return;
    }
    if (m_tone && type == ECG_SAMPLE_RPEAK && m_viewer && m_viewer->params().playHeartBeatActive)
        m_tone->play();

    // The viewer's display chains shape only the drawn values; analysis, noise, ring and recording
    // all use the raw leads.
    const float fI = m_viewer ? float(m_viewer->displayChain(0).process(sample.leadI)) : sample.leadI;
    const float fII = m_viewer ? float(m_viewer->displayChain(1).process(sample.leadII)) : sample.leadII;

    // The rate comes from the lead II analysis, index 1.
    int rate = m_analysis[1].getHeartRate();
    if (rate > 1000 || rate < 0)
        rate = 0;
    // The cached rate is forgotten every 31st sample, so the label is rewritten even when the rate
    // holds steady. From 0, m_rateRefresh climbs to 30 over 30 samples, and the 31st resets it.
    if (m_rateRefresh >= 30) {
        m_rateRefresh = 0;
        m_lastRate = -1;
    } else {
        ++m_rateRefresh;
    }
    if (rate != m_lastRate) {
        m_lastRate = rate;
        m_items.set<P::BeatsPerMinuteLabel>(m_rateTexts[rate]);
    }
    drawSample(fI, fII);
}

void LiveView::analyse(const EcgStreamSample& copy)
{
    // With no species-specific analysis, every sample clears the placement and vector flags and
    // closes both warnings.
    if (m_species == kSpeciesOther) {
        m_items.set<P::WarningLeadPlacement>(false);
        m_items.set<P::VectorError0>(false);
        m_items.set<P::VectorError1>(false);
        m_items.invoke<C::QmlInterferenceWarningClose>();
        m_items.invoke<C::QmlLeadWarningClose>();
        return;
    }
    const bool hints = m_viewer && m_viewer->params().showIndicatorHints;
    // Warnings pop up only after kWarnAfterSamples samples from the start, while the error flags
    // are set from the first beat.
    const bool late = m_sampleCount > kWarnAfterSamples;
    for (int c = 0; c < 2; ++c) {
        const std::size_t i = std::size_t(c);
        CEcgAnalysis& a = m_analysis[i];
        // A positive delay means the analysis found a beat on this lead; otherwise the lead's
        // per-beat checks are skipped for this sample.
        const int delay = a.analyzeEcg(&copy, &m_params, c);
        m_beatDelay[i] = delay;
        if (delay <= 0)
            continue;
        // A beat with a match index or noise above 24 sets the lead's vector error and raises the
        // interference warning; a clean beat clears that flag.
        if (a.getMatchIndex() > 24 || m_noise[i] > 24) {
            m_vectorError[i] = true;
            if (c == 0)
                m_items.set<P::VectorError0>(true);
            else
                m_items.set<P::VectorError1>(true);
            if (!m_interferenceDismissed && hints && late)
                m_items.invoke<C::QmlInterferenceWarning>();
            m_interferenceCloseCounter = 0;
        } else {
            m_vectorError[i] = false;
            if (c == 0)
                m_items.set<P::VectorError0>(false);
            else
                m_items.set<P::VectorError1>(false);
        }
        // Each beat zeroes the beatless count, which the loop below raises once per sample. A
        // correctly polarised beat zeroes the wrong-polarity count, while a wrong one adds to it
        // only when clean, up to 1000.
        m_beatless[i] = 0;
        if (a.getPolarity())
            m_wrongPolarity[i] = 0;
        else if (m_wrongPolarity[i] < 1000 && !m_vectorError[i])
            ++m_wrongPolarity[i];
        // The beat lines are built only when the log takes them.
        if (!g_pDebugLog || g_pDebugLog->level() < 2)
            continue;
        const char* name = c == 0 ? "I" : "II";
        debugLog(2, std::string("Noise Amplitude ") + name + ": " + toStdString(m_noise[i]));
        debugLog(2, std::string("Amplitude ") + name + ": " + toStdString(a.getAmplitude(c)));
        debugLog(2, std::string("MatchIndex ") + name + " :" + toStdString(a.getMatchIndex()));
        debugLog(2, std::string("Polarity ") + name + " :" + toStdString(int(a.getPolarity())));
    }
    bool placement = false;
    for (int c = 0; c < 2; ++c) {
        const std::size_t i = std::size_t(c);
        ++m_beatless[i];
        // A lead asks for placement after more than kBeatlessLimit samples with no beat, or after
        // five clean wrong-polarity beats with no correct one between them.
        if (m_beatless[i] > kBeatlessLimit || m_wrongPolarity[i] > 4) {
            if (c == 0)
                m_items.set<P::VectorError0>(true);
            else
                m_items.set<P::VectorError1>(true);
            if (!m_leadWarningDismissed && hints && late)
                m_items.invoke<C::QmlLeadWarning>();
            m_leadCloseCounter = 0;
            placement = true;
        }
        if (m_vectorError[i])
            placement = true;
    }
    m_items.set<P::WarningLeadPlacement>(placement);
    // Each warning closes after kCloseAfter samples in which nothing raised it again, since every
    // raise sets its counter back to 0.
    if (++m_leadCloseCounter > kCloseAfter) {
        m_items.invoke<C::QmlLeadWarningClose>();
        m_leadCloseCounter = 0;
    }
    if (++m_interferenceCloseCounter > kCloseAfter) {
        m_items.invoke<C::QmlInterferenceWarningClose>();
        m_interferenceCloseCounter = 0;
    }
}

void LiveView::feedRing(const EcgStreamSample& copy)
{
    // The ring keeps the last kRingSize - 1 records as they came: the lead-in
    // of the next recording.
    m_ring[std::size_t(m_ringWrite)] = copy;
    // Once full, the ring keeps kRingSize - 1 records, because the read index moves with each
    // write. For example, were kRingSize 4, the fourth write leaves the count at 3 and the read
    // index at 1.
    m_ringWrite = (m_ringWrite + 1) % kRingSize;
    if (++m_ringCount >= kRingSize) {
        m_ringCount = kRingSize - 1;
        m_ringRead = (m_ringRead + 1) % kRingSize;
        m_leadInComplete = true;
        publishCanRecord();
    }
    // A recording takes each record as it arrives, so nothing it holds
    // waits in the program longer than the write-through allows.
    if (isRecording() && !m_engine.files->addEntry(copy) && !m_writeFailed) {
        debugLog(2, "error writing file"); // the stop says why, once
        m_writeFailed = true;
    }
}

bool LiveView::writeLeadInToRecording()
{
    bool ok = true;
    // The ring is written oldest first and stops at the first failed write. Plain samples (R-peaks
    // among them, already turned plain) are marked as lead-in, while events keep their own types.
    for (int k = 0; k < m_ringCount && ok; ++k) {
        EcgStreamSample record = m_ring[std::size_t((m_ringRead + k) % kRingSize)];
        if (record.type == ECG_SAMPLE)
            record.type = ECG_SAMPLE_LEADIN;
        ok = m_engine.files->addEntry(record);
    }
    if (!ok && !m_writeFailed) {
        // The next tick ends the recording as after any failed write.
        debugLog(2, "error writing file"); // the stop says why, once
        m_writeFailed = true;
    }
    return ok;
}

void LiveView::setMark(int position, std::uint8_t bit)
{
    std::vector<std::uint8_t>& marks = m_chart.liveMarkers();
    // Positions outside the marker array are ignored.
    if (position >= 0 && std::size_t(position) < marks.size())
        marks[std::size_t(position)] |= bit;
}

void LiveView::handleEvent(int type)
{
    // The sweep position is the column the next sample is drawn into, so the mark lands under that
    // sample.
    const int p = m_chart.sweepPosition();
    switch (type) {
    case ECG_EVENT_USER_MARK1: setMark(p, EcgChart::MarkUser1); break;
    case ECG_EVENT_USER_MARK2: setMark(p, EcgChart::MarkUser2); break;
    case ECG_EVENT_USER_MARK3: setMark(p, EcgChart::MarkUser3); break;
    case ECG_EVENT_USER_MARK4: setMark(p, EcgChart::MarkUser4); break;
    case ECG_EVENT_RECORD_TOGGLE:
        // A toggle from the device can only start a recording, and only once the lead-in is
        // complete; while recording, it is ignored.
        if (!isRecording() && m_leadInComplete && m_recording) {
            debugLog(2, "recording invoked by device");
            m_recording->recordStartStop(true);
        }
        break;
    case ECG_EVENT_CHANNEL_ERROR:
    case ECG_EVENT_PACKET_ERROR:
        setMark(p, EcgChart::MarkError);
        debugLog(2, "got an error indicator=" + toStdString(type));
        break;
    case ECG_EVENT_BATTERY_LOW:
        debugLog(4, "-----------------------------------------------------------received batt low event");
        if (!m_batteryShown)
            m_items.set<P::BatteryLowIndicator>(true);
        m_batteryShown = true;
        break;
    default:
        break;
    }
}

void LiveView::prepareTable(bool force)
{
    // Sweeps longer than kMaxPoints are cut to kMaxPoints points.
    const int length = std::min<int>(m_chart.sweepLength(), kMaxPoints);
    const int mode = m_chart.displayMode();
    if (!force && length == m_tableLength && mode == m_tableMode)
        return;
    m_tableLength = length;
    m_tableMode = mode;
    const EcgModeLayout* layout = EcgChart::modeLayout(mode);
    if (!layout || length <= 0)
        return;
    // Room for this sweep and two spare positions: the longest sweep's
    // tables cost memory only once a speed asks for them.
    const std::size_t room = std::size_t(length) + 2;
    // The tables only grow, so going back to a shorter sweep keeps the longer allocation.
    if (m_points[0].size() < room) {
        for (auto& table : m_points)
            table.resize(room);
    }
    for (int j = 0; j < layout->traces; ++j) {
        std::vector<QPointF>& table = m_points[std::size_t(j)];
        // x runs from 0 to (length - 1) / length; for example, a length of 4 gives 0, 0.25, 0.5
        // and 0.75.
        for (int i = 0; i < length; ++i)
            table[std::size_t(i)] = QPointF(double(i) / length, layout->offset[j]);
    }
}

void LiveView::drawSample(float fI, float fII)
{
    prepareTable(false);
    const EcgModeLayout* layout = EcgChart::modeLayout(m_chart.displayMode());
    const int length = m_chart.sweepLength();
    if (!layout || length <= 0)
        return;
    const float derived[6] = {fI, fII, fII - fI, -(fI + fII) / 2.0f, fI - fII / 2.0f, fII - fI / 2.0f};
    const double k = m_chart.verticalScale();
    const int decimation = m_chart.decimationFactor();
    int p = m_chart.sweepPosition();
    // A position left past a shortened sweep starts over at 0.
    if (p >= length)
        p = 0;
    // The tables hold two spare positions beyond the longest sweep.
    const std::size_t capacity = m_points[0].size();

    // Without decimation each sample fills one column, and the next column's mark is cleared as
    // the sweep reaches it.
    if (decimation <= 1) {
        for (int j = 0; j < layout->traces; ++j) {
            const double y = k * derived[layout->lead[j]] + layout->offset[j];
            if (std::size_t(p) < capacity)
                m_points[std::size_t(j)][std::size_t(p)] = QPointF(double(p) / length, y);
        }
        p = (p + 1) % length;
        std::vector<std::uint8_t>& marks = m_chart.liveMarkers();
        if (std::size_t(p) < marks.size())
            marks[std::size_t(p)] = 0;
        m_chart.setSweepPosition(p);
        return;
    }

    // With decimation, each lead collects the minimum and maximum over decimation samples and then
    // draws them as two points, the extreme reached last coming second. For example, with a
    // decimation of 4 and samples 1, 5, -2, 3, this draws 5 and then -2.
    const int fill = m_chart.columnFill();
    for (int j = 0; j < layout->traces; ++j) {
        const int s = layout->lead[j];
        Column& col = m_columns[std::size_t(s)];
        const double v = derived[s];
        if (fill == 0) {
            col.minimum = col.maximum = v;
        } else if (v < col.minimum) {
            col.minimum = v;
            col.lastWasMinimum = true;
        } else if (v > col.maximum) {
            col.maximum = v;
            col.lastWasMinimum = false;
        }
    }
    m_chart.setColumnFill(fill + 1);
    if (fill + 1 < decimation)
        return;
    for (int j = 0; j < layout->traces; ++j) {
        const int s = layout->lead[j];
        Column& col = m_columns[std::size_t(s)];
        const double first = col.lastWasMinimum ? col.maximum : col.minimum;
        const double second = col.lastWasMinimum ? col.minimum : col.maximum;
        std::vector<QPointF>& table = m_points[std::size_t(j)];
        // The two spare table positions let a pair start at the last column of the sweep.
        if (std::size_t(p) + 1 < capacity) {
            table[std::size_t(p)] = QPointF(double(p) / length, k * first + layout->offset[j]);
            table[std::size_t(p) + 1] = QPointF(double(p + 1) / length, k * second + layout->offset[j]);
        }
        col.lastDrawn = second;
    }
    // Each full column moves the sweep two positions, clears the marks of the two ahead, and
    // empties the column for the next samples.
    p = (p + 2) % length;
    std::vector<std::uint8_t>& marks = m_chart.liveMarkers();
    for (int q : {p, p + 1}) {
        if (std::size_t(q) < marks.size())
            marks[std::size_t(q)] = 0;
    }
    m_chart.setSweepPosition(p);
    m_chart.resetColumn();
}

namespace {

// Hands points to a series only when they differ from what it shows: an
// unchanged series costs the chart nothing, a replaced one a new upload.
void replaceIfChanged(QXYSeries* series, const QList<QPointF>& points)
{
    if (series && series->points() != points)
        series->replace(points);
}

} // namespace

void LiveView::drawChart(const EcgSeries& series)
{
    prepareTable(false);
    const EcgModeLayout* layout = EcgChart::modeLayout(m_chart.displayMode());
    // The length is capped at the tables' size, so a sweep longer than the tables never reads past
    // them.
    const int length = std::min<int>(m_chart.sweepLength(), int(m_points[0].size()));
    if (!layout || length <= 0)
        return;
    for (int j = 0; j < layout->traces; ++j) {
        const std::vector<QPointF>& table = m_points[std::size_t(j)];
        // Each trace gets the first length points of its table; unchanged series are not uploaded
        // again.
        replaceIfChanged(series[j], QList<QPointF>(table.begin(), table.begin() + length));
    }
    const double x = double(m_chart.sweepPosition()) / length;
    // The cursor is a vertical line from 0 to 1 at the current sweep position.
    replaceIfChanged(series[EcgSeries::Cursor], QList<QPointF>{{x, 0.0}, {x, 1.0}});

    QList<QPointF> errors;
    QList<QPointF> marks;
    const std::vector<std::uint8_t>& bits = m_chart.liveMarkers();
    const int count = std::min<int>(length, int(bits.size()));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t b = bits[std::size_t(i)];
        if (!b)
            continue;
        const double xi = double(i) / length;
        if (b & EcgChart::MarkError) {
            // Each mark adds two points, so the count modulo 4 alternates the stroke's direction.
            // The segment joining two marks then runs along y 1.5 or -0.5, beyond the cursor's 0
            // to 1 span.
            const bool up = errors.size() % 4 == 0;
            errors.append(QPointF(xi, up ? -0.5 : 1.5));
            errors.append(QPointF(xi, up ? 1.5 : -0.5));
        }
        if (b & (EcgChart::MarkUser1 | EcgChart::MarkUser2 | EcgChart::MarkUser3 | EcgChart::MarkUser4)) {
            const bool up = marks.size() % 4 == 0;
            marks.append(QPointF(xi, up ? -0.5 : 1.5));
            marks.append(QPointF(xi, up ? 1.5 : -0.5));
        }
    }
    replaceIfChanged(series[EcgSeries::Error], errors);
    replaceIfChanged(series[EcgSeries::Marker], marks);
}

/*
 * Finds, chooses and remembers the Bluetooth acquisition device. A search, started by
 * refreshInputList or findDeviceAndStart, arms a repeating timer. Each tick runs discoverDevices
 * and spends one of kInquiries inquiries. The stream answers through rawStreamRespDiscoverBt: kind
 * 1 is a progress list and kind 0 is the final one, which rewrites the source 0 rows of
 * discoveryTable, picks a device and hands it to the stream. m_startPending ties a search to a
 * live start that waits on a device, and m_resumeAfterSearch brings a stopped monitor back through
 * a zero-interval single-shot timer once the current event handling is done.
 */
#include "deviceselection.h"

#include "dbman.h"
#include "dbfailure.h"
#include "debuglog.h"
#include "liveview.h"
#include "qmlitems.h"
#include "rawstreambt.h"
#include "settingsman.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtDebug>

using namespace qml;

// The resume timer fires once with interval 0, so resumeMonitor runs from the event loop after the
// handler that called resumeMonitorLater has returned. The lambda's context is the timer itself,
// which the unique_ptr owns, so the connection ends with the timer.
DeviceSelection::DeviceSelection(QmlItems& items, const EngineParts& engine, LiveView& live)
    : m_items(items), m_engine(engine), m_live(live), m_resumeTimer(std::make_unique<QTimer>())
{
    m_resumeTimer->setSingleShot(true);
    m_resumeTimer->setInterval(0);
    QObject::connect(m_resumeTimer.get(), &QTimer::timeout, m_resumeTimer.get(),
                     [this] { resumeMonitor(); });
}

DeviceSelection::~DeviceSelection()
{
    // The timer belongs to its parent; only its calls into us must end.
    if (m_timer)
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
}

QString DeviceSelection::selectedInputDevice() const
{
    // An empty selected address means nothing is chosen: an empty string is returned even when the
    // stream still holds a name.
    if (!m_stream || m_stream->selectedAddress().isEmpty())
        return QString();
    return m_stream->selectedDeviceName();
}

bool DeviceSelection::refusedWhileRecording(const char* what) const
{
    if (!m_live.isRecording())
        return false;
    // what names the asking method, for example "refreshInputList()", after the class prefix.
    debugLog(2, std::string("CQmlInterface::") + what + " refused: a recording runs");
    return true;
}

bool DeviceSelection::isDiscoveryTimerActive() const
{
    return m_timer && m_timer->isActive();
}

void DeviceSelection::deleteBluetoothRows()
{
    // Only rows with source 0, the ones rawStreamRespDiscoverBt writes, are deleted. A failure is
    // noted and logged here, and reportStoreFailure in the caller decides on the summary line.
    QSqlQuery q(*m_engine.db->database());
    q.prepare(QStringLiteral("delete from discoveryTable where source = 0"));
    if (!q.exec()) {
        noteDbFailure(q);
        logStoreFailure("CQmlInterface: discoveryTable rows could not be deleted: "
                        + q.lastError().text().toStdString());
    }
}

void DeviceSelection::storeDeviceName(const QString& name)
{
    // The save's result is not checked here: a refusal is left to the caller's watch and
    // reportStoreFailure.
    m_engine.settings->bzdevice = name;
    m_engine.settings->saveSettings(SettingsUncategorized);
    if (m_writeServiceProperties)
        m_writeServiceProperties();
}

void DeviceSelection::reportStoreFailure(const DbFailureWatch& watch, const std::string& what)
{
    // A watch that saw no failure forgets the last cause, so the next refusal is logged in full
    // again.
    if (!watch.failed()) {
        m_lastStoreFailure.clear();
        return;
    }
    // Each search and each connection writes again what the database
    // refuses: a refusal that goes on, nothing stored since, is one failure.
    const std::string cause = watch.cause().toStdString();
    // Example: two searches in a row both refused with cause X. The first logs in full and
    // remembers X. The second logs only "what, still: …" at level 2. A different cause is logged
    // in full and replaces X.
    if (!m_lastStoreFailure.empty() && cause == m_lastStoreFailure) {
        debugLog(2, what + ", still: " + watch.systemWords());
        return;
    }
    m_lastStoreFailure = cause;
    logWatchedFailure(watch, what);
}

void DeviceSelection::refreshInputList(int inputType)
{
    debugLog(4, "CQmlInterface::refreshInputList() inputType=" + toStdString(inputType));
    // A search stops the stream, and a recording with it.
    if (refusedWhileRecording("refreshInputList()"))
        return;
    // The user's own search: a live start that waited on one is given up.
    setStartPending(false);
    // A monitor on screen (state 1), running or not, comes back after it.
    m_resumeAfterSearch = m_resumeAfterSearch || m_live.isMonitorShown();
    m_searchChoseDevice = false;
    m_items.set<P::ValidStreamInputDeviceSelected>(false);
    m_items.set<P::InputDescriptiveName>(QStringLiteral("---"));
    // Zero streams and index -1 show an empty list with nothing chosen.
    m_items.invoke<C::QmlStreamsRetrieved>(0, -1);
    m_live.streamStartStop(false);
    m_items.set<P::BusyIndicatorRunning>(true);
    // The first inquiry comes one tick (kDiscoveryIntervalMs) later; the old rows are removed
    // meanwhile.
    startDiscoveryTimer();
    const DbFailureWatch watch;
    deleteBluetoothRows();
    reportStoreFailure(watch, "CQmlInterface::refreshInputList() the devices found before could not be removed");
}

void DeviceSelection::startDiscoveryTimer()
{
    // Every start refills the budget, so a search restarted while running gets kInquiries fresh
    // inquiries. The timer is made once, with m_timerParent as parent, and reused afterwards.
    m_budget = kInquiries;
    if (!m_timer) {
        m_timer = new QTimer(m_timerParent);
        m_timer->setInterval(kDiscoveryIntervalMs);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { discoverDevices(); });
    }
    m_timer->start(kDiscoveryIntervalMs);
}

void DeviceSelection::stopDiscoveryTimer()
{
    if (m_timer)
        m_timer->stop();
}

void DeviceSelection::discoverDevices()
{
    // Budget trace with kInquiries 3: ticks one to three run inquiries and leave 2, 1, 0; the
    // fourth tick sees 0 and ends the search. A start still waiting on a device ends here without
    // stopRefreshInputList, so no monitor resume is scheduled.
    if (m_budget < 1) {
        if (m_startPending) {
            // Nothing found for the live view: it stays with its hint.
            setStartPending(false);
            stopDiscoveryTimer();
            m_items.set<P::BusyIndicatorRunning>(false);
            return;
        }
        stopRefreshInputList(0);
        return;
    }
    --m_budget;
    // Without a stream a tick still spends budget, so the search still ends after its ticks.
    if (!m_stream)
        return;
    // The inquiry lists the devices one by one (kind 1). A failed one has
    // said so (kind 0, with the reason): the next tick ends the search.
    if (!m_stream->btDiscover()) {
        // A zero budget makes the next tick take the end branch above.
        m_budget = 0;
        return;
    }
    // The end of the search is reported once (kind 0), so the busy
    // indicator stays on until then and the device is chosen once: after the
    // last inquiry, or for a start that waits on a device, after the first
    // inquiry that found one.
    if (m_budget == 0 || (m_startPending && m_stream->deviceCount() > 0))
        m_stream->btDevDiscFinished();
}

void DeviceSelection::findDeviceAndStart()
{
    debugLog(4, "CQmlInterface: no device chosen, searching");
    // While pending, discoverDevices finishes after the first inquiry that found a device, and the
    // final answer starts the stream.
    setStartPending(true);
    m_items.set<P::BusyIndicatorRunning>(true);
    startDiscoveryTimer();
}

void DeviceSelection::setStartPending(bool pending)
{
    m_startPending = pending;
    // The live tick leaves the busy indicator to the search meanwhile.
    m_live.setDeviceSearchRunning(pending);
}

void DeviceSelection::stopRefreshInputList(int inputType)
{
    // Cleared first, so the resumeMonitor that runs later is not held back by a start that no
    // longer waits.
    setStartPending(false);
    debugLog(4, "CQmlInterface::stopRefreshInputList() inputType=" + toStdString(inputType));
    // While a recording runs the stream keeps going; the search itself still stops.
    if (!refusedWhileRecording("stopRefreshInputList() stopping the stream"))
        m_live.streamStartStop(false);
    m_items.set<P::BusyIndicatorRunning>(false);
    stopDiscoveryTimer();
    if (m_stream)
        m_stream->stopDiscover();
    // Deferred, so that resumeMonitor can see whether the same click went on to start the stream
    // or to search again.
    if (m_resumeAfterSearch)
        resumeMonitorLater();
}

void DeviceSelection::resumeMonitorLater()
{
    // Restarting an armed single-shot timer only reschedules it, so several search ends in one
    // pass give one resume.
    m_resumeTimer->start();
}

void DeviceSelection::resumeMonitor()
{
    // Another search has started meanwhile: its end decides.
    if (isDiscoveryTimerActive() || m_startPending)
        return;
    // The wish is consumed before every later return, so it never carries over to another search.
    const bool wanted = m_resumeAfterSearch;
    m_resumeAfterSearch = false;
    // The click went on to start the stream itself.
    if (!wanted || m_live.isStreaming() || m_live.isRecording())
        return;
    // m_searchChoseDevice is set only by a final discovery answer and cleared by refreshInputList,
    // so a device chosen before this search does not count.
    const bool device = m_searchChoseDevice && m_stream && !m_stream->selectedAddress().isEmpty();
    if (!m_live.isMonitorShown() || !device) {
        // The screen says so itself: no device, or another view.
        debugLog(4, "CQmlInterface: the search ended, the monitor stays stopped");
        return;
    }
    debugLog(2, "CQmlInterface: the search ended, the monitor resumes");
    m_live.streamStartStop(true);
}

void DeviceSelection::winbluezAddDevice(QString name, quint64 address)
{
    if (m_stream)
        m_stream->btAddDevice(QString(name), address);
}

void DeviceSelection::winbluezDisconnected()
{
    if (m_stream)
        m_stream->btDisconnected();
}

void DeviceSelection::rawStreamRespDiscoverBt(int kind, QString text, int count, BtDeviceEntry table[5])
{
    debugLog(4, "CQmlInterface::rawStreamRespDiscoverBt()");
    qDebug().noquote() << "CQmlInterface::rawStreamRespDiscoverBt() errorId=" + QString::number(kind) << text;
    // Reset on every answer, including the kinds ignored below. The loop then sets it to the entry
    // whose name equals the stored setting; if several match, the last one wins.
    m_selectedIndex = -1;
    if (kind != 0 && kind != 1)
        return;
    // The stream's table holds five entries at most.
    if (!table || count < 0)
        count = 0;
    // count is trusted only up to the stream's table size. A null table or a negative count gives
    // 0.
    count = std::min(count, int(CRawStream::kMaxDevices));

    // What was found and chosen is kept for the next start; the database's
    // refusal of any of it is the answer's one line.
    const DbFailureWatch watch;
    // Each answer, progress answers included, deletes the Bluetooth rows and writes them again.
    deleteBluetoothRows();
    const QString stored = m_engine.settings->bzdevice;
    QSqlDatabase& db = *m_engine.db->database();
    for (int i = 0; i < count; ++i) {
        const BtDeviceEntry& e = table[i];
        if (e.name.isEmpty())
            continue; // an unused slot of the table
        if (e.name == stored)
            m_selectedIndex = i;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select count(*) from discoveryTable where device = ?"));
        q.addBindValue(e.name);
        // A name already listed, such as the same device twice in one answer, is written once. A
        // failed count query counts as not listed. idx is the position in this answer, and
        // setInputChannel looks rows up by it.
        const bool listed = q.exec() && q.next() && q.value(0).toInt() >= 1;
        q.finish();
        if (listed)
            continue;
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("insert into discoveryTable (idx, source, device, mac) values(?, 0, ?, ?)"));
        insert.addBindValue(i);
        insert.addBindValue(e.name);
        insert.addBindValue(e.address);
        if (!insert.exec()) {
            noteDbFailure(insert);
            logStoreFailure("CQmlInterface::rawStreamRespDiscoverBt() row not written: "
                            + insert.lastError().text().toStdString());
        }
    }
    // Any entry in the answer marks the input as valid, even a progress answer.
    if (count > 0)
        m_items.set<P::ValidStreamInputDeviceSelected>(true);

    // Progress answer: the list is refreshed with no selection (-1), and the busy indicator stays
    // on for the final answer.
    if (kind == 1) {
        reportStoreFailure(watch, "CQmlInterface::rawStreamRespDiscoverBt() the devices found could not be stored");
        m_items.invoke<C::QmlStreamsRetrieved>(count, -1);
        if (count > 0)
            qDebug().noquote() << "Device Name: " + table[count - 1].name;
        return;
    }

    m_items.set<P::BusyIndicatorRunning>(false);
    if (m_selectedIndex < 0 && count < 1) {
        m_items.set<P::InputDescriptiveName>(QStringLiteral("---"));
        m_items.set<P::ValidStreamInputDeviceSelected>(false);
    } else {
        // Example: stored "A" and the answer holds "B", "A", so index 1 is chosen. If "A" is
        // absent, index 0 is chosen and its name saved as the new setting.
        if (m_selectedIndex < 0)
            m_selectedIndex = 0;
        const BtDeviceEntry& chosen = table[m_selectedIndex];
        // Saving only on change spares a settings write on each search.
        if (chosen.name != stored)
            storeDeviceName(chosen.name);
        if (m_stream)
            m_stream->btSelectDevice(chosen.name, chosen.address);
        m_items.set<P::InputDescriptiveName>(chosen.name);
        m_items.set<P::ValidStreamInputDeviceSelected>(true);
        m_items.set<P::InputChannelListIndex>(m_selectedIndex);
        m_searchChoseDevice = true;
        // The waiting start ends here: no further inquiry is made, and the stream is started only
        // when the live view reports streaming.
        if (m_startPending) {
            setStartPending(false);
            stopDiscoveryTimer();
            if (m_live.isStreaming() && m_stream)
                m_stream->startStop(true);
        }
    }
    // The watch covers the row deletion, the inserts and the device-name save of this answer.
    reportStoreFailure(watch, "CQmlInterface::rawStreamRespDiscoverBt() the devices found and the one chosen "
                              "could not be stored");
    m_items.invoke<C::QmlStreamsRetrieved>(count, m_selectedIndex);
}

void DeviceSelection::setInputType(int inputType)
{
    debugLog(4, "CQmlInterface::setInputType() inputType=" + toStdString(inputType));
    // With the same type nothing is stopped or saved; only the item is published again.
    if (inputType != m_engine.settings->inputType) {
        if (refusedWhileRecording("setInputType()"))
            return;
        // The stream is stopped before the type changes under it.
        if (m_live.isStreaming())
            m_live.streamStartStop(false);
        m_engine.settings->inputType = inputType;
        const DbFailureWatch watch;
        if (!m_engine.settings->saveSettings(SettingsUncategorized))
            logWatchedFailure(watch, "CQmlInterface::setInputType() the input type could not be saved");
        // Type 0 shows the stored device as valid, with the index of the last search, which is -1
        // when none chose one.
        if (inputType == 0) {
            m_items.set<P::ValidStreamInputDeviceSelected>(true);
            m_items.set<P::InputDescriptiveName>(m_engine.settings->bzdevice);
            m_items.set<P::InputChannelListIndex>(m_selectedIndex);
        }
    }
    m_items.set<P::InputType>(inputType);
}

void DeviceSelection::setInputChannel(int inputType, int index)
{
    debugLog(4, "CQmlInterface::setInputChannel() inputType=" + toStdString(inputType) +
                    ", inputChannel=" + toStdString(index));
    // Another device would restart the decoder under the running recording.
    if (refusedWhileRecording("setInputChannel()"))
        return;
    // Cleared first, so each early return below leaves no valid device shown.
    m_items.set<P::ValidStreamInputDeviceSelected>(false);
    if (inputType != m_engine.settings->inputType) {
        debugLogError("CQmlInterface::setInputChannel() ERROR inputType=" + toStdString(inputType) +
                      " not equal inputChannel=" + toStdString(m_engine.settings->inputType));
        return;
    }
    // Stored before the lookup, so it stays even when no row matches.
    m_selectedIndex = index;
    QSqlQuery q(*m_engine.db->database());
    // idx is the answer position written by rawStreamRespDiscoverBt, so the index refers to the
    // latest search's list.
    q.prepare(QStringLiteral("select device, mac from discoveryTable where source=0 and idx=?"));
    q.addBindValue(index);
    if (!q.exec() || !q.next()) {
        debugLogError("CQmlInterface::setInputChannel: " + q.lastError().databaseText().toStdString() + ": " +
                      q.lastError().driverText().toStdString());
        // No such row: nothing valid is selected.
        return;
    }
    const QString device = q.value(0).toString();
    const QString mac = q.value(1).toString();
    q.finish();
    m_engine.settings->bzdevice = device;
    const DbFailureWatch watch;
    if (!m_engine.settings->saveSettings(SettingsUncategorized))
        logWatchedFailure(watch, "CQmlInterface::setInputChannel() the device could not be saved");
    if (m_stream)
        m_stream->btSelectDevice(device, mac);
    m_items.set<P::InputDescriptiveName>(device);
    if (m_writeServiceProperties)
        m_writeServiceProperties();
    m_items.set<P::ValidStreamInputDeviceSelected>(true);
}

void DeviceSelection::cancelConnecting()
{
    m_items.set<P::AbortConnecting>(true);
    m_live.requestAbort();
}

void DeviceSelection::rawStreamRespConnectBt(int error, QString text)
{
    debugLog(4, "CQmlInterface::rawStreamRespConnectBt");
    // A nonzero error changes nothing: the busy indicator and the connected state stay as they
    // were.
    if (error != 0)
        return;
    // An empty name never overwrites the stored device.
    if (text != m_engine.settings->bzdevice && !text.isEmpty()) {
        const DbFailureWatch watch;
        storeDeviceName(text);
        reportStoreFailure(watch, "CQmlInterface::rawStreamRespConnectBt() the connected device could not be saved");
    }
    // The connected state comes from the socket layer, not from the reported error.
    const bool connected = m_stream && m_stream->socketLayer()->isConnected();
    m_live.setConnected(connected);
    m_items.set<P::IsBtConnected>(connected);
    m_items.set<P::BusyIndicatorRunning>(false);
}

void DeviceSelection::onConnectRetry()
{
    m_live.connectRetry();
}

// Patient search on a list of 100,000 patients: the time from a keystroke in
// the search line to the list showing the new rows (query, model reset and
// the frame that lays out the rows), on the real bridge and QML, offscreen.

#include "appharness.h"
#include "dbman.h"
#include "isolatedhome.h"
#include "qmlmodule.h"
#include "updateandterms.h"
#include "viewdata.h"

#include <QApplication>
#include <QQuickItem>
#include <QtQml/qqmlmoduleregistration.h>

#include <algorithm>
#include <cstdio>
#include <vector>

static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    IsolatedHome home;
    // The chart views draw their titles with graphics items: a widget application.
    QApplication application(argc, argv);
    AppHarness app;
    QQuickWindow* window = app.load();
    if (!window)
        return 1;
    window->setGeometry(0, 0, 1280, 800);
    AppHarness::waitFor([&] { return app.bridge().updateAndTerms().setupCount() > 0; });
    if (!viewdata::fill(*app.bridge().dbMan()->database(), 100000, 0, 0)) {
        std::fprintf(stderr, "bench: could not fill the database\n");
        return 1;
    }

    QVariant opened;
    QMetaObject::invokeMethod(window, "openView", Q_RETURN_ARG(QVariant, opened),
                              Q_ARG(QVariant, QStringLiteral("patients")));
    QObject* search = window->findChild<QObject*>(QStringLiteral("patientSearch"));
    QObject* list = window->findChild<QObject*>(QStringLiteral("patientList"));
    if (!opened.toBool() || !search || !list)
        return 1;
    window->grabWindow();

    // A user typing names, a rare name, an id, and clearing the line again.
    const QStringList typed{"B", "Be", "Bel", "Bell", "Bella", "Bella 9", "Bella 99", "",
                            "Z", "Zo", "Zoë", "", "ZOË", "", "P", "P-0", "P-09", "P-0999", "P-09999", "",
                            "É", "ÉM", "ÉMILE", "", "Ż", "ŻÓŁĆ", "",
                            "q", "qq", "", "%", "100%", "O'", "O'B", ""};
    std::vector<double> ms;
    for (int round = 0; round < 4; ++round) {
        for (const QString& text : typed) {
            QElapsedTimer timer;
            timer.start();
            search->setProperty("text", text);
            QCoreApplication::processEvents();
            window->grabWindow(); // the frame that shows the new rows
            if (round > 0)
                ms.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double worst = ms.back();
    // A keystroke's new rows show within this.
    const double limitMs = 50;
    std::printf("BENCH patient_search_ui_ms %.1f ms  # limit %.0f ms, %s\n", median, limitMs,
                median < limitMs ? "within" : "OVER");
    std::printf("BENCH patient_search_ui_worst_ms %.1f ms\n", worst);
    return AppHarness::warnings().isEmpty() ? 0 : 1;
}

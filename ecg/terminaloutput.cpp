#include "terminaloutput.h"

#include <QByteArray>
#include <QLoggingCategory>

bool terminalDebugWanted()
{
    const QByteArray value = qgetenv("MALVORANT_DEBUG").trimmed();
    return !value.isEmpty() && value != "0";
}

void applyTerminalOutputSwitch()
{
    // Filtered where the line is made: a line switched off costs nothing.
    QLoggingCategory::setFilterRules(terminalDebugWanted() ? QString()
                                                          : QStringLiteral("*.debug=false\n*.info=false"));
}

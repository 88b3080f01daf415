#ifndef MALVORANT_TERMINALOUTPUT_H
#define MALVORANT_TERMINALOUTPUT_H

// Qt's debug and info lines (the device layer's trace among them) are a
// developer's: by default the terminal shows only warnings and errors, and
// MALVORANT_DEBUG=1 brings the rest back. The log files are the logger's own
// and stay as they are. QT_LOGGING_RULES, when set, still has the last word.
void applyTerminalOutputSwitch();

// True when MALVORANT_DEBUG asks for the debug lines: set, and not "0".
bool terminalDebugWanted();

#endif

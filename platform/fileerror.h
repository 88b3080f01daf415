#ifndef MALVORANT_FILEERROR_H
#define MALVORANT_FILEERROR_H

#include <QString>

#include <string>

// Words for a failed file operation, from the system's own error (errno), so
// an alert and its log line give the real cause: no space, a read-only disk,
// no permission, a folder that is gone.
namespace platform {

// The system's text for an errno value, for log lines.
std::string systemErrorText(int error);

// The user's words for error on a file in folder; failedStep ("created",
// "written", "put in place", ...) names the step in the general case.
QString fileErrorReason(int error, const QString& folder, const char* failedStep);

// Whether error means the disk or quota is full.
bool isNoSpaceError(int error);

} // namespace platform

#endif

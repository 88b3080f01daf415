#include "fileerror.h"

#include <QDir>

#include <cerrno>
#include <system_error>

namespace platform {

std::string systemErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

bool isNoSpaceError(int error)
{
    if (error == ENOSPC)
        return true;
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return false;
}

QString fileErrorReason(int error, const QString& folder, const char* failedStep)
{
    const QString where = QDir::toNativeSeparators(QDir::cleanPath(folder));
    const std::error_code ec(error, std::generic_category());
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return QStringLiteral("The folder %1 does not exist.").arg(where);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return QStringLiteral("You may not save files in the folder %1.").arg(where);
    if (ec == std::errc::read_only_file_system)
        return QStringLiteral("The folder %1 is on a disk that can't be written to.").arg(where);
    if (isNoSpaceError(error))
        return QStringLiteral("There is no space left on the device.");
    if (ec == std::errc::is_a_directory)
        return QStringLiteral("A folder of that name is in %1: a file can't replace it.").arg(where);
    return QStringLiteral("The file can't be %1 in the folder %2: %3.")
        .arg(QLatin1String(failedStep), where, QString::fromStdString(systemErrorText(error)));
}

} // namespace platform

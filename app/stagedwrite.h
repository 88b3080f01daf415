#ifndef MALVORANT_STAGEDWRITE_H
#define MALVORANT_STAGEDWRITE_H

#include <QString>

#include <cstddef>
#include <functional>

// Files the program writes where the user chose (reports, exports): written
// beside their destination first and put in place only once complete, so a
// failed write never leaves half a file, and never over a file that is there
// unless the user agreed to replace it. The file placed has the mode any new
// file in that folder gets (the user's umask or the folder's default ACL); a
// file it replaces gives it its own mode.
namespace stagedwrite {

enum class Outcome {
    Written,  // the destination holds the new file
    Exists,   // a file is there and was not to be replaced: nothing written
    Failed    // the write or the move failed: the destination is as it was
};

// write gets the path of a staging file in the destination's folder and says
// whether it wrote it completely. When the staging itself fails (the name,
// the folder, the move), reason says why in the user's words and the log has
// it too; a failing write leaves reason empty: the writer knows why.
Outcome writeFile(const QString& destination, bool replace,
                  const std::function<bool(const QString& staging)>& write, QString* reason = nullptr);

// The staging file's name for a destination named fileName (UTF-8 bytes) in
// a folder taking names of at most nameLimit bytes: the name and a unique
// suffix, the name cut at a character's start where both would not fit.
// "XXXXXX" in it stands for the unique part.
QByteArray stagingName(const QByteArray& fileName, std::size_t nameLimit);

} // namespace stagedwrite

#endif

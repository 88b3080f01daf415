#ifndef MALVORANT_USERFILES_H
#define MALVORANT_USERFILES_H

#include <cstddef>
#include <optional>
#include <string>

// Files the program puts where the user chose (reports, exports): they get
// the mode any other new file there would get, not the owner-only mode of the
// program's own files. Paths are in the file system's encoding (UTF-8).
// Functions returning int give 0 on success, else the errno value.
namespace platform {

// The process's file-creation mask, read without changing it: setting it to
// read it back would race every thread creating a file meanwhile. Nothing
// when the system does not tell (Linux before 4.7, no /proc).
std::optional<unsigned> processUmask();

// The permission bits a file created with mode 0666 in folder gets: from the
// folder's default ACL when it has one (the umask then does not apply), else
// from the umask. Nothing when neither can be read.
std::optional<unsigned> newFileMode(const std::string& folder);

// The permission bits of the plain file at path (a link is not followed);
// nothing for anything else or nothing there.
std::optional<unsigned> regularFileMode(const std::string& path);

// Gives the plain file at path, which must be the caller's own, the
// permission bits of mode; a link is not followed. An ACL inherited from the
// folder keeps its entries, its mask follows the group bits.
int setOwnFileMode(const std::string& path, unsigned mode);

// The longest file name, in bytes, that folder takes (255 where it doesn't say).
std::size_t fileNameLimit(const std::string& folder);

// Creates a new empty file, readable and writable by its owner only, from
// pathTemplate whose six X before its last suffixLength bytes become a free
// name; pathTemplate then holds that name.
int createUniqueFile(std::string& pathTemplate, std::size_t suffixLength);

// Renames from to to within one file system: renameNoReplace fails with
// EEXIST when something is at to; renameReplacing replaces it in one step.
int renameNoReplace(const std::string& from, const std::string& to);
int renameReplacing(const std::string& from, const std::string& to);

} // namespace platform

#endif

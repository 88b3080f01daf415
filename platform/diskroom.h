#ifndef MALVORANT_DISKROOM_H
#define MALVORANT_DISKROOM_H

#include <cstdint>
#include <string>

namespace platform {

// Bytes an ordinary user may still write on the disk that holds path (a
// file or a folder); -1 when the system can't say, with error set to errno.
std::int64_t freeBytesAt(const std::string& path, int& error);

// Gives the plain file open as descriptor fd real disk blocks for its first
// length bytes (growing it when shorter), so that a later write through a
// memory mapping of them never meets a full disk. 0, else the errno value
// (EOPNOTSUPP where the file system gives no blocks ahead). Nothing is ever
// written into the file: others may share it through a mapping. The
// descriptor stays the caller's.
int allocateFileBlocks(int fd, std::int64_t length);

} // namespace platform

#endif

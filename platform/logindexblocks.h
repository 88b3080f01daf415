#ifndef MALVORANT_LOGINDEXBLOCKS_H
#define MALVORANT_LOGINDEXBLOCKS_H

#include <cstdint>
#include <string>

namespace platform {

// SQLite keeps the index of a write-ahead log in a file beside the database
// ("-shm") that every process using the database maps into memory and writes
// through the mapping. A write there that meets a block the file system has
// not given the file yet ends the process (SIGBUS) when the disk is full, and
// SQLite grows the file by writing one byte per 4 KiB page, which on a file
// system of 1 KiB blocks leaves such holes.
//
// From this call on, every writable mapping SQLite's "unix" file layer makes
// in this process first has real disk blocks for the bytes it maps and for
// the file's first reserveBytes. The blocks are asked for through SQLite's
// own descriptor of the file, at the moment SQLite maps it: the program never
// opens and closes a descriptor of its own beside SQLite's (closing one drops
// every POSIX lock the process holds on the file, SQLite's included, and
// another process would then take the index for unused and rebuild it). So
// an index SQLite removes and makes again later gets its blocks too. A
// mapping whose blocks the disk can't give fails with that cause, and with it
// the statement that needed it; a file system that can't give blocks ahead is
// left to SQLite's own way.
//
// Call before the first database connection of the process opens; later
// calls change nothing. False, with *error, when SQLite's file layer has no
// place for it.
bool giveLogIndexesDiskBlocks(std::int64_t reserveBytes, std::string* error);

} // namespace platform

#endif

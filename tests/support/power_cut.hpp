// A power cut for tests: the store's files as the disk holds them once the
// power is gone. SQLite reaches its files through a VFS; the one here sits
// over the default and notes each file's content at every sync, the only
// content that a power cut cannot take back (what was written since sits in
// the page cache and is lost with it).
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvane::testing {

// A file's content as of its last sync, by the path SQLite opened it under.
using SyncedFiles = std::map<std::filesystem::path, std::string>;

// Makes the noting VFS this process's default, so that every store opened
// afterwards goes through it. Once per process; later calls do nothing.
void note_synced_files();

// Every file opened through the noting VFS, as of its last sync: a file never
// synced (or deleted) is absent.
SyncedFiles synced_files();

// Puts in the place of `data_dir` what a power cut leaves of it when the
// disk held `synced`: the store's files (those of DATABASE_FILE_NAME) as
// synced, or missing when never synced; every other file as it is. The folder
// as it was moves to `aside`, where a connection still open goes on using it.
void cut_power(const std::filesystem::path& data_dir, const SyncedFiles& synced,
               const std::filesystem::path& aside);

}  // namespace orvane::testing

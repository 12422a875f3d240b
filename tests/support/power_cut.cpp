/*
 * Puts a VFS between SQLite and its default one that passes calls on and keeps a copy of a named
 * file's content at each successful sync. The copies live in one map by normalized path, under a
 * mutex, and go away when SQLite deletes the file. note_synced_files has to run before the
 * database is opened, since a connection keeps the VFS it was opened with. synced_files then gives
 * the map from which cut_power rebuilds the data folder.
 */
#include "support/power_cut.hpp"

#include <sqlite3.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "database/database.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

// Guards `noted`, since connections on several threads may sync at once.
std::mutex noted_mutex;
SyncedFiles noted;

// A file of the noting VFS; the default VFS's own file follows it in the
// same allocation (SQLite allocates szOsFile bytes).
struct NotingFile {
  // Has to come first: SQLite's sqlite3_file pointer is cast to NotingFile and back.
  sqlite3_file base;
  // Valid until the file is closed, as SQLite promises; none for its
  // temporary files, which a power cut does not concern.
  const char* name;
};

// Steps over the NotingFile: with 8-byte pointers that is 16 bytes, so a file at address 1000 has
// the default VFS's file at 1016.
sqlite3_file* real(sqlite3_file* file) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(NotingFile));
}

// The default VFS's methods must get their own VFS as first argument, not this one;
// note_synced_files stores it in pAppData.
sqlite3_vfs* real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// The content as it is now becomes the content a power cut leaves.
int note(sqlite3_file* file) {
  const char* name = reinterpret_cast<NotingFile*>(file)->name;
  if (name == nullptr) return SQLITE_OK;
  sqlite3_file* r = real(file);
  sqlite3_int64 size = 0;
  // A copy that cannot be taken is reported as a failed sync, so that SQLite does not count on
  // content the map lacks.
  if (r->pMethods->xFileSize(r, &size) != SQLITE_OK) return SQLITE_IOERR_FSYNC;
  std::string content(static_cast<std::size_t>(size), '\0');
  if (size > 0 && r->pMethods->xRead(r, content.data(), static_cast<int>(size), 0) != SQLITE_OK) {
    return SQLITE_IOERR_FSYNC;
  }
  const std::lock_guard lock(noted_mutex);
  // Replaces the earlier copy. A file synced at 4096 bytes and then grown to 8192 stays at 4096 in
  // the map until its next sync.
  noted[fs::path(name).lexically_normal()] = std::move(content);
  return SQLITE_OK;
}

int file_sync(sqlite3_file* file, int flags) {
  // The real sync comes first, and when it fails the earlier copy stays, so the map holds only
  // content whose sync succeeded.
  const int rc = real(file)->pMethods->xSync(real(file), flags);
  return rc == SQLITE_OK ? note(file) : rc;
}

// The other methods of a file are the default VFS's own.
int file_close(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
int file_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return real(file)->pMethods->xRead(real(file), out, amount, offset);
}
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return real(file)->pMethods->xTruncate(real(file), size);
}
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}
int file_lock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xLock(real(file), level);
}
int file_unlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}
int file_check_reserved_lock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int file_device_characteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real(file)->pMethods->xShmUnmap(real(file), delete_flag);
}
int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

// Version 3 tells SQLite that the shared-memory methods (from version 2) and xFetch and xUnfetch
// (from version 3) are there. The forwards check nothing, so the default VFS's files must have
// them too.
const sqlite3_io_methods FILE_METHODS = {.iVersion = 3,
                                         .xClose = file_close,
                                         .xRead = file_read,
                                         .xWrite = file_write,
                                         .xTruncate = file_truncate,
                                         .xSync = file_sync,
                                         .xFileSize = file_size,
                                         .xLock = file_lock,
                                         .xUnlock = file_unlock,
                                         .xCheckReservedLock = file_check_reserved_lock,
                                         .xFileControl = file_control,
                                         .xSectorSize = file_sector_size,
                                         .xDeviceCharacteristics = file_device_characteristics,
                                         .xShmMap = file_shm_map,
                                         .xShmLock = file_shm_lock,
                                         .xShmBarrier = file_shm_barrier,
                                         .xShmUnmap = file_shm_unmap,
                                         .xFetch = file_fetch,
                                         .xUnfetch = file_unfetch};

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* noting = reinterpret_cast<NotingFile*>(file);
  // Cleared first, so that SQLite does not close a file the default VFS never opened.
  noting->base.pMethods = nullptr;
  noting->name = name;
  const int rc = real(vfs)->xOpen(real(vfs), name, real(file), flags, out_flags);
  // SQLite closes a file whose methods are set, also after a failed open.
  if (real(file)->pMethods != nullptr) noting->base.pMethods = &FILE_METHODS;
  return rc;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  const int rc = real(vfs)->xDelete(real(vfs), name, sync_dir);
  // A deleted file is gone after the cut too, whatever sync_dir says. If its copy stayed, a
  // rollback journal would come back and make SQLite undo a transaction already committed.
  if (rc == SQLITE_OK) {
    const std::lock_guard lock(noted_mutex);
    noted.erase(fs::path(name).lexically_normal());
  }
  return rc;
}

// The other calls of the VFS are the default VFS's own.
int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real(vfs)->xAccess(real(vfs), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real(vfs)->xFullPathname(real(vfs), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) {
  return real(vfs)->xDlOpen(real(vfs), name);
}
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) {
  real(vfs)->xDlError(real(vfs), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))() {
  return real(vfs)->xDlSym(real(vfs), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { real(vfs)->xDlClose(real(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return real(vfs)->xRandomness(real(vfs), size, out);
}
int vfs_sleep(sqlite3_vfs* vfs, int micros) { return real(vfs)->xSleep(real(vfs), micros); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) {
  return real(vfs)->xCurrentTime(real(vfs), out);
}
int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real(vfs)->xGetLastError(real(vfs), size, out);
}
int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real(vfs)->xCurrentTimeInt64(real(vfs), out);
}

}  // namespace

void note_synced_files() {
  // The initializer runs once even when several threads call; if it throws, the next call tries
  // again.
  static const bool installed = [] {
    // Looked up before the registration below, or a forward would call itself without end.
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (base == nullptr) throw std::runtime_error("SQLite has no default VFS");
    // Static because SQLite keeps the pointer, not a copy.
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(NotingFile)) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = "orvane-noting-syncs";
    vfs.pAppData = base;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_get_last_error;
    vfs.xCurrentTimeInt64 = vfs_current_time_int64;
    // The 1 makes it the default, so connections that name no VFS go through it.
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) {
      throw std::runtime_error("cannot register the noting VFS");
    }
    return true;
  }();
  (void)installed;
}

// Gives a copy, so later syncs do not change it: the call fixes the moment of the cut.
SyncedFiles synced_files() {
  const std::lock_guard lock(noted_mutex);
  return noted;
}

// The old folder stays whole in `aside`, and a new one takes its place. Other files are carried
// over as they are, synced or not; a store file that was never synced is missing afterwards.
void cut_power(const fs::path& data_dir, const SyncedFiles& synced, const fs::path& aside) {
  const std::string_view store = database::DATABASE_FILE_NAME;
  fs::path folder = data_dir.lexically_normal();
  // A trailing slash survives lexically_normal: "/d/data/" has no file name, and its parent_path
  // is "/d/data", the same as that of "/d/data/file". The comparison below goes by text and needs
  // this form.
  if (!folder.has_filename()) folder = folder.parent_path();
  // A rename works only within one filesystem, so `aside` has to be on that of data_dir.
  fs::rename(data_dir, aside);
  fs::create_directories(data_dir);
  fs::permissions(data_dir, fs::status(aside).permissions());
  for (const auto& entry : fs::recursive_directory_iterator(aside)) {
    // The file aside/a/b goes to data_dir/a/b. The iterator gives a folder before its content, so
    // the target folder is there by then.
    const fs::path place = data_dir / fs::relative(entry.path(), aside);
    if (entry.is_directory()) {
      fs::create_directories(place);
      fs::permissions(place, entry.status().permissions());
    } else if (!entry.path().filename().string().starts_with(store)) {
      fs::copy_file(entry.path(), place);
    }
  }
  for (const auto& [path, content] : synced) {
    // The map covers the whole process, so copies from other folders are passed over.
    if (path.parent_path() != folder || !path.filename().string().starts_with(store)) continue;
    std::ofstream(data_dir / path.filename(), std::ios::binary) << content;
  }
}

}  // namespace orvane::testing

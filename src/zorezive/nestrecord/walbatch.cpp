// The native writer's log writes, gathered. SQLite writes each frame of its
// write-ahead log as two writes, the frame's header then its page, and a
// save of one file's rows is some fourteen frames. Through this VFS (the
// default one underneath) the log's consecutive writes are gathered in
// memory and handed to the file in one write:
//   - before a commit frame's header, which SQLite writes after every other
//     frame of the commit and before the commit is published to any reader
//     (the log's index is updated only once the frames are written); that
//     header and its page then go straight to the file;
//   - before anything else touches the log: a read, its size, a sync, a
//     truncation, a file control, the close; and when a write does not
//     follow the gathered ones, or they would pass kGathered bytes.
// The file's contents after each call that may publish or read them are
// what SQLite wrote, write for write; only the number of system calls
// differs. Every file but the log goes straight to the default VFS.
#include "zorezive/nestrecord/dbconn.h"

#include <cstddef>
#include <cstring>

namespace zorezive::nestrecord::dbconn {
namespace {

// Bytes gathered at most before a write: the default VFS writes at most
// 128 KiB - 1 bytes a call (more, and it reports a full disk).
constexpr int kGathered = 120 << 10;
constexpr int kFrameHeader = 24;    // a log frame's header
constexpr int kLogHeader = 32;      // the log's own header, before the first frame

sqlite3_vfs* gReal = nullptr;  // the default VFS, under this one
sqlite3_vfs gVfs;

struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;    // the default VFS's file, after this struct
  char* gathered;        // kGathered bytes, made on first need
  int size;              // bytes gathered
  sqlite3_int64 offset;  // where they go
  bool through;          // the next write goes straight to the file (a commit frame's page)
};

constexpr size_t kLogFileSize = (sizeof(LogFile) + 15) & ~static_cast<size_t>(15);

LogFile* Log(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }
const sqlite3_io_methods& Real(LogFile* log) { return *log->real->pMethods; }

// Gathered bytes that fail to reach the file stay gathered: a caller that
// ignores the error (a file control's hint) cannot let a later commit frame
// reach the file without the frames before it, since every write flushes
// them first and fails with them. Bytes of a commit that failed so are
// written later where SQLite would have written them, past the last commit.
int Flush(LogFile* log) {
  if (log->size == 0) return SQLITE_OK;
  const int code = Real(log).xWrite(log->real, log->gathered, log->size, log->offset);
  if (code == SQLITE_OK) log->size = 0;
  return code;
}

// Whether a write is the header of a frame that commits (its database size
// field, bytes 4 to 7, is set only in a commit frame).
bool IsCommitHeader(const void* data, int amount, sqlite3_int64 offset) {
  if (amount != kFrameHeader || offset < kLogHeader) return false;
  const auto* const bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* const log = Log(file);
  const bool commit = IsCommitHeader(data, amount, offset);
  if (log->through || commit || amount > kGathered) {
    log->through = commit;
    const int flushed = Flush(log);
    return flushed != SQLITE_OK ? flushed : Real(log).xWrite(log->real, data, amount, offset);
  }
  if (log->size > 0 && (offset != log->offset + log->size || log->size + amount > kGathered)) {
    const int flushed = Flush(log);
    if (flushed != SQLITE_OK) return flushed;
  }
  if (!log->gathered) {
    log->gathered = static_cast<char*>(sqlite3_malloc(kGathered));
    if (!log->gathered) return Real(log).xWrite(log->real, data, amount, offset);
  }
  if (log->size == 0) log->offset = offset;
  std::memcpy(log->gathered + log->size, data, static_cast<size_t>(amount));
  log->size += amount;
  return SQLITE_OK;
}

int Close(sqlite3_file* file) {
  LogFile* const log = Log(file);
  const int flushed = Flush(log);
  const int closed = Real(log).xClose(log->real);
  sqlite3_free(log->gathered);
  log->gathered = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  LogFile* const log = Log(file);
  const int flushed = Flush(log);
  return flushed != SQLITE_OK ? flushed : Real(log).xRead(log->real, data, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* const log = Log(file);
  const int flushed = Flush(log);
  return flushed != SQLITE_OK ? flushed : Real(log).xTruncate(log->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  LogFile* const log = Log(file);
  const int flushed = Flush(log);
  return flushed != SQLITE_OK ? flushed : Real(log).xSync(log->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  LogFile* const log = Log(file);
  const int flushed = Flush(log);
  return flushed != SQLITE_OK ? flushed : Real(log).xFileSize(log->real, size);
}

int Lock(sqlite3_file* file, int level) { return Real(Log(file)).xLock(Log(file)->real, level); }
int Unlock(sqlite3_file* file, int level) { return Real(Log(file)).xUnlock(Log(file)->real, level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(Log(file)).xCheckReservedLock(Log(file)->real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  LogFile* const log = Log(file);
  const int flushed = Flush(log);
  return flushed != SQLITE_OK ? flushed : Real(log).xFileControl(log->real, op, arg);
}

int SectorSize(sqlite3_file* file) { return Real(Log(file)).xSectorSize(Log(file)->real); }
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(Log(file)).xDeviceCharacteristics(Log(file)->real);
}

// Version 1 methods: SQLite maps no log into memory and keeps no shared
// memory for it.
const sqlite3_io_methods kLogMethods = {
    1,     Close,      Read,     Write,     Truncate,   Sync,       FileSize, Lock, Unlock, CheckReservedLock,
    FileControl, SectorSize, DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if (!(flags & SQLITE_OPEN_WAL)) return gReal->xOpen(gReal, name, file, flags, out_flags);
  LogFile* const log = Log(file);
  std::memset(log, 0, sizeof(LogFile));
  log->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kLogFileSize);
  const int code = gReal->xOpen(gReal, name, log->real, flags, out_flags);
  // A file whose opening failed is not closed: it keeps no methods.
  log->base.pMethods = code == SQLITE_OK && log->real->pMethods ? &kLogMethods : nullptr;
  if (code == SQLITE_OK && !log->base.pMethods) return SQLITE_CANTOPEN;
  return code;
}

}  // namespace

const char* LogGatheringVfs() {
  if (gReal) return gVfs.zName;
  sqlite3_vfs* const real = sqlite3_vfs_find(nullptr);
  if (!real) return nullptr;
  gVfs = *real;
  gVfs.pNext = nullptr;
  gVfs.zName = "vorn-log-gathering";
  gVfs.szOsFile = static_cast<int>(kLogFileSize) + real->szOsFile;
  gVfs.xOpen = Open;
  if (sqlite3_vfs_register(&gVfs, 0) != SQLITE_OK) return nullptr;
  gReal = real;
  return gVfs.zName;
}

}  // namespace zorezive::nestrecord::dbconn

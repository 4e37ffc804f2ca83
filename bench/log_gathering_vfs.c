/* The "gathered" side of bench/index_log_gathering.py: a VFS, made the
 * default by a constructor when this library is preloaded, that gathers the
 * consecutive writes of every write-ahead log in memory and hands them to
 * the file in one write. Gathered bytes are written before a commit frame's
 * header, before anything else touches the log (a read, its size, a sync, a
 * truncation, a file control, the close), and when a write does not follow
 * them or would pass kGathered bytes. A failed write drops what it held:
 * written later, at its old offset, it could overwrite frames another
 * connection has committed there since. Every file but a log goes straight
 * to the default VFS underneath.
 *
 *   cc -shared -fPIC -O2 -o log_gathering_vfs.so log_gathering_vfs.c -lsqlite3
 *   LD_PRELOAD=log_gathering_vfs.so COMMAND...
 */
#include <sqlite3.h>
#include <string.h>

enum { kGathered = 120 << 10, kFrameHeader = 24, kLogHeader = 32 };

static sqlite3_vfs *gReal;
static sqlite3_vfs gVfs;

typedef struct {
  sqlite3_file base;
  sqlite3_file *real; /* the default VFS's file, after this struct */
  char *gathered;     /* kGathered bytes, made on first need */
  int size;           /* bytes gathered */
  sqlite3_int64 offset;
  int through; /* the next write goes straight to the file (a commit frame's page) */
} LogFile;

#define kLogFileSize ((sizeof(LogFile) + 15) & ~(size_t)15)
#define REAL(log) (*(log)->real->pMethods)

static int Flush(LogFile *log) {
  if (log->size == 0) return SQLITE_OK;
  int code = REAL(log).xWrite(log->real, log->gathered, log->size, log->offset);
  log->size = 0; /* dropped on failure too */
  return code;
}

static int IsCommitHeader(const void *data, int amount, sqlite3_int64 offset) {
  const unsigned char *b = data;
  return amount == kFrameHeader && offset >= kLogHeader && (b[4] | b[5] | b[6] | b[7]) != 0;
}

static int Write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset) {
  LogFile *log = (LogFile *)file;
  int commit = IsCommitHeader(data, amount, offset);
  if (log->through || commit || amount > kGathered) {
    log->through = commit;
    int flushed = Flush(log);
    return flushed != SQLITE_OK ? flushed : REAL(log).xWrite(log->real, data, amount, offset);
  }
  if (log->size > 0 && (offset != log->offset + log->size || log->size + amount > kGathered)) {
    int flushed = Flush(log);
    if (flushed != SQLITE_OK) return flushed;
  }
  if (!log->gathered) {
    log->gathered = sqlite3_malloc(kGathered);
    if (!log->gathered) return REAL(log).xWrite(log->real, data, amount, offset);
  }
  if (log->size == 0) log->offset = offset;
  memcpy(log->gathered + log->size, data, (size_t)amount);
  log->size += amount;
  return SQLITE_OK;
}

static int Close(sqlite3_file *file) {
  LogFile *log = (LogFile *)file;
  int flushed = Flush(log);
  int closed = REAL(log).xClose(log->real);
  sqlite3_free(log->gathered);
  log->gathered = NULL;
  return flushed != SQLITE_OK ? flushed : closed;
}

#define FLUSHED_THEN(call)                          \
  LogFile *log = (LogFile *)file;                   \
  int flushed = Flush(log);                         \
  return flushed != SQLITE_OK ? flushed : (call)

static int Read(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset) {
  FLUSHED_THEN(REAL(log).xRead(log->real, data, amount, offset));
}
static int Truncate(sqlite3_file *file, sqlite3_int64 size) { FLUSHED_THEN(REAL(log).xTruncate(log->real, size)); }
static int Sync(sqlite3_file *file, int flags) { FLUSHED_THEN(REAL(log).xSync(log->real, flags)); }
static int FileSize(sqlite3_file *file, sqlite3_int64 *size) { FLUSHED_THEN(REAL(log).xFileSize(log->real, size)); }
static int FileControl(sqlite3_file *file, int op, void *arg) {
  FLUSHED_THEN(REAL(log).xFileControl(log->real, op, arg));
}
static int Lock(sqlite3_file *file, int level) { return REAL((LogFile *)file).xLock(((LogFile *)file)->real, level); }
static int Unlock(sqlite3_file *file, int level) {
  return REAL((LogFile *)file).xUnlock(((LogFile *)file)->real, level);
}
static int CheckReservedLock(sqlite3_file *file, int *out) {
  return REAL((LogFile *)file).xCheckReservedLock(((LogFile *)file)->real, out);
}
static int SectorSize(sqlite3_file *file) { return REAL((LogFile *)file).xSectorSize(((LogFile *)file)->real); }
static int DeviceCharacteristics(sqlite3_file *file) {
  return REAL((LogFile *)file).xDeviceCharacteristics(((LogFile *)file)->real);
}

/* Version 1 methods: a log is never mapped into memory. */
static const sqlite3_io_methods kLogMethods = {
    1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, NULL, NULL, NULL, NULL, NULL, NULL};

static int Open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *out_flags) {
  (void)vfs;
  if (!(flags & SQLITE_OPEN_WAL)) return gReal->xOpen(gReal, name, file, flags, out_flags);
  LogFile *log = (LogFile *)file;
  memset(log, 0, sizeof(LogFile));
  log->real = (sqlite3_file *)((char *)file + kLogFileSize);
  int code = gReal->xOpen(gReal, name, log->real, flags, out_flags);
  log->base.pMethods = code == SQLITE_OK && log->real->pMethods ? &kLogMethods : NULL;
  if (code == SQLITE_OK && !log->base.pMethods) return SQLITE_CANTOPEN;
  return code;
}

__attribute__((constructor)) static void RegisterAsDefault(void) {
  sqlite3_vfs *real = sqlite3_vfs_find(NULL);
  if (!real) return;
  gVfs = *real;
  gVfs.pNext = NULL;
  gVfs.zName = "bench-log-gathering";
  gVfs.szOsFile = (int)kLogFileSize + real->szOsFile;
  gVfs.xOpen = Open;
  if (sqlite3_vfs_register(&gVfs, 1) == SQLITE_OK) gReal = real;
}

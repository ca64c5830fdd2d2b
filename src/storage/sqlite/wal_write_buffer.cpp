// The buffering VFS: every call goes to the default VFS and its files, except that the writes
// to a write-ahead log are gathered while they append to one another and are written out as
// one when a transaction's commit frame is complete, or before anything else touches the log.
#include "storage/sqlite/wal_write_buffer.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "storage/sqlite/wal_frame_buffer.h"

namespace quillmark::storage {

namespace {

// SQLite's calls arrive in the x_ functions, which recover the ShimFile from the pointer they are
// given and pass the call on to the real file lying in the same memory block. x_open gives a
// write-ahead log a WalState; from then on x_write feeds that log's WalFrameBuffer, which writes
// through RealWal. Calls built on flushed_then write out the log's buffer first and can return a
// failure. Shared-memory calls arrive on the database file instead, so they find the log through
// the link x_open made, and a failure there can only be logged. The counters and the test fault
// are process-wide and shared by all logs.
constexpr std::string_view kLogTarget = "quillmark_storage::sqlite";
constexpr const char* kVfsName = "quillmark-wal-write-buffer";

std::atomic<std::uint64_t> g_wal_writes{0};
std::atomic<std::uint64_t> g_underlying_writes{0};
std::atomic<std::uint64_t> g_late_flushes{0};
std::atomic<int> g_write_fault{0};
// Goes down by one for each log write let through while a fault is set, and is left alone while
// g_write_fault is 0.
std::atomic<std::uint64_t> g_writes_before_fault{0};

// The wrapped log as the buffer sees it.
class RealWal final : public WalFile {
public:
    explicit RealWal(sqlite3_file* real) : m_real(real) {}
    int write(const void* data, std::size_t length, std::int64_t offset) override {
        if (const int fault = g_write_fault.load(std::memory_order_relaxed); fault != 0) {
            std::uint64_t left = g_writes_before_fault.load(std::memory_order_relaxed);
            // A failed exchange reloads `left`, so two threads cannot use up the same remaining
            // write. A successful one leaves `left` at the old value: with 1 remaining the counter
            // drops to 0, `left` stays 1 and this write goes through, while the next one loads 0
            // and gets the fault.
            while (left > 0 && !g_writes_before_fault.compare_exchange_weak(left, left - 1)) {
            }
            if (left == 0) return fault;
        }
        // Counted before the result is known, so a write the real file refuses is included; one
        // stopped by the test fault has already returned.
        g_underlying_writes.fetch_add(1, std::memory_order_relaxed);
        // The length fits an int: it is either at most kCapacity or the amount x_write was given
        // as an int.
        return m_real->pMethods->xWrite(m_real, data, static_cast<int>(length), offset);
    }
    // Reached from inside WalFrameBuffer::write to probe the log's header, so it goes straight to
    // the real file without a flush.
    int read(void* out, std::size_t length, std::int64_t offset) override {
        return m_real->pMethods->xRead(m_real, out, static_cast<int>(length), offset);
    }

private:
    // Not owned: it lies in the block SQLite allocated for the log, and x_close deletes the
    // WalState that holds this pointer.
    sqlite3_file* m_real;
};

// What a write-ahead log file holds beside the wrapped file.
struct WalState {
    explicit WalState(sqlite3_file* real) : file(real) {}
    RealWal file;
    WalFrameBuffer buffer;
};

// SQLite provides the memory for this struct and runs no constructor on it, so x_open has to set
// each field, and state that needs constructing is kept behind wal_state.
struct ShimFile {
    sqlite3_file base; // first, so SQLite's pointer is this object's
    // Points kShimSize bytes further into the same block.
    sqlite3_file* real;
    WalState* wal_state; // on a write-ahead log; null on every other file
    ShimFile* wal;       // on a main database: its open log
    // The two links mirror each other, and either file may close first, so x_close clears the
    // other side's pointer.
    ShimFile* database;  // on a log: the database it belongs to
};

// Rounded up to a multiple of 16 so the wrapped file behind it starts as well aligned as the block
// allows. With 8-byte pointers the struct takes 40 bytes and this gives 48.
constexpr std::size_t kShimSize = (sizeof(ShimFile) + 15) & ~std::size_t{15};

ShimFile* shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
const sqlite3_io_methods& real_methods(ShimFile* f) { return *f->real->pMethods; }

// Files without a WalState have nothing waiting. The buffer empties itself before it writes, so a
// failure is returned once; the next flush finds nothing and returns SQLITE_OK.
int flush(ShimFile* f) {
    if (f->wal_state == nullptr) return SQLITE_OK;
    return f->wal_state->buffer.flush(f->wal_state->file);
}

// Before any other call on a log, what is buffered goes first, and a failure to write it is
// that call's failure.
template <class Call>
int flushed_then(sqlite3_file* file, Call call) {
    ShimFile* f = shim(file);
    // After a failed flush the real call is not made, so this xSync, for instance, does not report
    // success over frames that never reached the file.
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    return call(real_methods(f), f->real);
}

// A database's shared-memory calls come right before and after its log is published or
// read; the log's buffer should be empty by then. A failure here cannot be returned.
void flush_late(ShimFile* database) {
    ShimFile* wal = database->wal;
    if (wal == nullptr || wal->wal_state == nullptr || wal->wal_state->buffer.empty()) return;
    // Counted before the flush, whether or not that succeeds.
    g_late_flushes.fetch_add(1, std::memory_order_relaxed);
    if (const int rc = flush(wal); rc != SQLITE_OK)
        base::log::warn(kLogTarget, "write-ahead log frames could not be written", {{"error", sqlite3_errstr(rc)}});
}

// The flush needs the real file open, so it comes first; the real file is closed even if the flush
// failed, or its handle would leak. The flush's error takes precedence over that of the close.
int x_close(sqlite3_file* file) {
    ShimFile* f = shim(file);
    const int flush_rc = flush(f);
    const int rc = real_methods(f).xClose(f->real);
    delete std::exchange(f->wal_state, nullptr);
    // The comparison matters when another log has since been opened for the same database: the
    // link then belongs to that one and must stay.
    if (f->database != nullptr && f->database->wal == f) f->database->wal = nullptr;
    // If the database closes first, its log must not be left with a pointer into freed memory for
    // its own close.
    if (f->wal != nullptr && f->wal->database == f) f->wal->database = nullptr;
    return flush_rc != SQLITE_OK ? flush_rc : rc;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xRead(real, out, amount, offset); });
}

int x_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    ShimFile* f = shim(file);
    // The test for a positive amount also guards the cast below, which would turn a negative one
    // into a huge length.
    if (f->wal_state != nullptr && amount > 0) {
        g_wal_writes.fetch_add(1, std::memory_order_relaxed);
        return f->wal_state->buffer.write(f->wal_state->file, data, static_cast<std::size_t>(amount), offset);
    }
    // Also the way for a log whose WalState could not be allocated; such writes are not counted.
    return real_methods(f).xWrite(f->real, data, amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
    // Frames written after the truncation instead of before it would make the file grow again.
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xTruncate(real, size); });
}

int x_sync(sqlite3_file* file, int flags) {
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xSync(real, flags); });
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
    // Without the flush the size would fall short by the bytes still in memory.
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xFileSize(real, size); });
}

int x_lock(sqlite3_file* file, int level) {
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xLock(real, level); });
}

int x_unlock(sqlite3_file* file, int level) {
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xUnlock(real, level); });
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xCheckReservedLock(real, out); });
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
    return flushed_then(file, [&](const sqlite3_io_methods& m, sqlite3_file* real) { return m.xFileControl(real, op, arg); });
}

int x_sector_size(sqlite3_file* file) { return real_methods(shim(file)).xSectorSize(shim(file)->real); }

int x_device_characteristics(sqlite3_file* file) {
    return real_methods(shim(file)).xDeviceCharacteristics(shim(file)->real);
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real_methods(shim(file)).xShmMap(shim(file)->real, region, size, extend, out);
}

// Giving up a lock can let another connection use the log, so waiting frames go out before the
// lock changes.
int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    ShimFile* f = shim(file);
    flush_late(f);
    return real_methods(f).xShmLock(f->real, offset, n, flags);
}

// This call has no result at all, which is why flush_late can do no more than log a failure.
void x_shm_barrier(sqlite3_file* file) {
    ShimFile* f = shim(file);
    flush_late(f);
    real_methods(f).xShmBarrier(f->real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
    ShimFile* f = shim(file);
    flush_late(f);
    return real_methods(f).xShmUnmap(f->real, delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return real_methods(shim(file)).xFetch(shim(file)->real, offset, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return real_methods(shim(file)).xUnfetch(shim(file)->real, offset, page);
}

// The slots are filled for each version, because SQLite looks at iVersion before it uses the later
// ones: the shared-memory calls need 2, xFetch and xUnfetch need 3. A real file that lacks them is
// therefore not asked for them.
constexpr sqlite3_io_methods methods_of_version(int version) {
    return sqlite3_io_methods{
        version,       x_close,          x_read,   x_write,         x_truncate,
        x_sync,        x_file_size,      x_lock,   x_unlock,        x_check_reserved_lock,
        x_file_control, x_sector_size,   x_device_characteristics, x_shm_map, x_shm_lock,
        x_shm_barrier, x_shm_unmap,      x_fetch,  x_unfetch,
    };
}

// One table per version a wrapped file may have, so each file keeps its real file's version.
constexpr sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

// Recognises this VFS's files by the address of their method table, so a file opened through
// another VFS is not cast to ShimFile.
bool is_shim(const sqlite3_file* file) {
    if (file == nullptr) return false;
    return std::any_of(std::begin(kMethods), std::end(kMethods),
                       [&](const sqlite3_io_methods& m) { return file->pMethods == &m; });
}

int x_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    ShimFile* f = shim(file);
    f->base.pMethods = nullptr;
    // The room for the wrapped file is reserved by szOsFile in wrapping(); the two must use the
    // same offset.
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kShimSize);
    f->wal_state = nullptr;
    f->wal = nullptr;
    f->database = nullptr;
    sqlite3_vfs* real = real_vfs(vfs);
    const int rc = real->xOpen(real, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        // SQLite closes nothing whose methods are null, so the wrapped file is closed here.
        if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
        return rc;
    }
    // Keeps the index inside kMethods: a real file of version 4 is presented as version 3 and uses
    // kMethods[2].
    const int version = std::clamp(f->real->pMethods->iVersion, 1, 3);
    f->base.pMethods = &kMethods[version - 1];
    if ((flags & SQLITE_OPEN_WAL) == 0 || name == nullptr) return SQLITE_OK;
    f->wal_state = new (std::nothrow) WalState(f->real); // without it the log is written unbuffered
    // SQLite accepts only the name it passed to xOpen for a journal or log here, so this has to
    // stay behind the check above.
    sqlite3_file* database = sqlite3_database_file_object(name);
    // If the database belongs to another VFS the log is still buffered, but no shared-memory call
    // can flush it.
    if (is_shim(database)) {
        f->database = shim(database);
        f->database->wal = f;
    }
    return SQLITE_OK;
}

// Here and in the forwarders below, the real VFS is passed as the first argument, because its
// methods expect their own object and pAppData, not the wrapper's.
int x_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int x_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* x_dl_open(sqlite3_vfs* vfs, const char* name) { return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name); }
void x_dl_error(sqlite3_vfs* vfs, int size, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), size, out); }
void (*x_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void x_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int x_randomness(sqlite3_vfs* vfs, int size, char* out) {
    return real_vfs(vfs)->xRandomness(real_vfs(vfs), size, out);
}
int x_sleep(sqlite3_vfs* vfs, int micros) { return real_vfs(vfs)->xSleep(real_vfs(vfs), micros); }
int x_current_time(sqlite3_vfs* vfs, double* out) { return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out); }
int x_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
    return real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out);
}
int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}
int x_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return real_vfs(vfs)->xSetSystemCall(real_vfs(vfs), name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs* vfs, const char* name) {
    return real_vfs(vfs)->xGetSystemCall(real_vfs(vfs), name);
}
const char* x_next_system_call(sqlite3_vfs* vfs, const char* name) {
    return real_vfs(vfs)->xNextSystemCall(real_vfs(vfs), name);
}

// The wrapper of `real`: same version and limits, room for the wrapped file behind each file.
sqlite3_vfs wrapping(sqlite3_vfs* real) {
    // Value-initialised, so members not set below stay null or zero.
    sqlite3_vfs vfs{};
    vfs.iVersion = real->iVersion;
    vfs.szOsFile = static_cast<int>(kShimSize) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kVfsName;
    vfs.pAppData = real;
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    // An entry the real VFS leaves null stays null here; the forwarder would otherwise call
    // through a null pointer.
    vfs.xDlOpen = real->xDlOpen != nullptr ? x_dl_open : nullptr;
    vfs.xDlError = real->xDlError != nullptr ? x_dl_error : nullptr;
    vfs.xDlSym = real->xDlSym != nullptr ? x_dl_sym : nullptr;
    vfs.xDlClose = real->xDlClose != nullptr ? x_dl_close : nullptr;
    vfs.xRandomness = x_randomness;
    vfs.xSleep = x_sleep;
    vfs.xCurrentTime = x_current_time;
    vfs.xGetLastError = real->xGetLastError != nullptr ? x_get_last_error : nullptr;
    // The version is tested first because a version 1 structure may end before this member.
    if (real->iVersion >= 2 && real->xCurrentTimeInt64 != nullptr) vfs.xCurrentTimeInt64 = x_current_time_int64;
    if (real->iVersion >= 3) {
        vfs.xSetSystemCall = real->xSetSystemCall != nullptr ? x_set_system_call : nullptr;
        vfs.xGetSystemCall = real->xGetSystemCall != nullptr ? x_get_system_call : nullptr;
        vfs.xNextSystemCall = real->xNextSystemCall != nullptr ? x_next_system_call : nullptr;
    }
    return vfs;
}

} // namespace

Result<const char*> wal_write_buffer_vfs() {
    // Initialised once even when threads race, and the result is kept: a failed registration is
    // not tried again.
    static const int registered = [] {
        // Finding the default VFS also initialises SQLite, after which sqlite3_config is refused,
        // so install_sqlite_heap has to run earlier.
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (real == nullptr) return SQLITE_ERROR;
        // SQLite links this object into its list of VFSs and keeps the pointer, so it must outlive
        // the lambda.
        static sqlite3_vfs vfs = wrapping(real);
        return sqlite3_vfs_register(&vfs, 0);
    }();
    // The low byte of an extended result code is its primary code: 778 & 0xff is 10, SQLITE_IOERR.
    if (registered != SQLITE_OK)
        return sqlite_error(registered & 0xff, registered, "the buffered write-ahead log VFS could not be registered");
    return kVfsName;
}

// The three loads are separate, so while logs are being written the counts may not belong to one
// moment.
WalWriteBufferStats wal_write_buffer_stats() {
    return WalWriteBufferStats{g_wal_writes.load(), g_underlying_writes.load(), g_late_flushes.load()};
}

// The count is stored before the code that puts it to use; with code 0 the count is ignored.
void set_wal_write_fault_for_tests(int code, std::uint64_t writes_before) {
    g_writes_before_fault.store(writes_before);
    g_write_fault.store(code);
}

} // namespace quillmark::storage

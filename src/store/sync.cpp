#include "store/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "store/items.h"
#include "store/record_reader.h"
#include "store/serialise.h"
#include "store/sources.h"
#include "store/statement.h"

namespace tavlo::store {

using base::Error;
using base::Result;
using base::Status;

namespace {

std::atomic<detail::RenameFn> g_rename{nullptr};
std::atomic<detail::DirectWriteHook> g_direct_write_hook{nullptr};
std::atomic<detail::StepHook> g_step_hook{nullptr};
std::atomic<int64_t> g_folder_wait_ms{kFolderWaitMs};

// The records of one batch of the merge, at most, and the time it may take.
constexpr size_t kMergeBatch = 2'000;
constexpr auto kMergeBatchTime = std::chrono::milliseconds(100);
std::atomic<size_t> g_merge_batch{kMergeBatch};

// The error of a file that is there but is no regular file (a pipe, a socket, a device).
constexpr int kNotRegular = -1;

std::string file_error_text(int err) {
  return err == kNotRegular ? "not a regular file" : std::generic_category().message(err);
}

// An open descriptor, closed when it goes.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // Closes now, for the error a network file system may keep until then.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Opens `name` in the folder `dir` (a descriptor, or AT_FDCWD for a path)
// only when it is a regular file. The open does not block, so a pipe or a
// device put in its place cannot hang the sync; it fails with kNotRegular.
// The error is an errno value.
Result<File> open_regular(int dir, const std::string& name, int flags, int& err) {
  File file(::openat(dir, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (file.fd() < 0) {
    // A pipe without a reader, a socket or an absent device.
    err = errno == ENXIO ? kNotRegular : errno;
    return Error{file_error_text(err)};
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    err = errno;
    return Error{file_error_text(err)};
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
    return Error{file_error_text(err)};
  }
  return file;
}

// Which file a name led to, and its size and time of change when it was
// read: what the write-back compares, so that it never replaces a file that
// another program put there meanwhile.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t changed_s = 0, changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The identity that `name` in `dir` has now; none when it is gone.
Result<FileIdentity> identity_now(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, 0) == 0) return identity_of(st);
  if (errno == ENOENT) return FileIdentity{};
  return Error{file_error_text(errno)};
}

// The whole file into `out`; false when it does not exist. `identity` is
// that of the file as it was once read to its end.
Result<bool> read_whole_file(int dir, const std::string& name, std::string& out, FileIdentity* identity = nullptr) {
  out.clear();
  if (identity) *identity = FileIdentity{};
  int err = 0;
  auto file = open_regular(dir, name, O_RDONLY, err);
  if (!file) {
    if (err == ENOENT) return false;
    return Error{file.error()};
  }
  struct stat st {};
  if (::fstat(file->fd(), &st) == 0 && st.st_size > 0) out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    // The file may grow while it is read: read on until its end.
    if (got == out.size()) out.resize(got + (1 << 16));
    ssize_t n = ::read(file->fd(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{file_error_text(errno)};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  if (identity) {
    if (::fstat(file->fd(), &st) != 0) return Error{file_error_text(errno)};
    *identity = identity_of(st);
  }
  return true;
}

Status write_at(const File& file, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(file.fd(), bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{file_error_text(errno)};
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Status flush(const File& file) {
  // Some shared-drive file systems cannot flush at all (EINVAL, ENOSYS,
  // ENOTSUP): the bytes are written, so that is no reason to fail the sync.
  if (::fsync(file.fd()) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return Error{file_error_text(errno)};
  return {};
}

Status finish(File& file) {
  if (auto st = flush(file); !st) return st;
  if (file.close() != 0) return Error{file_error_text(errno)};
  return {};
}

// Opens or creates a regular file for writing, never through a symbolic link.
Result<File> open_for_writing(int dir, const std::string& name) {
  int err = 0;
  return open_regular(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW, err);
}

void direct_write_step(int step) {
  if (auto hook = g_direct_write_hook.load()) hook(step);
}

void step_reached(detail::SyncStep step) {
  if (auto hook = g_step_hook.load()) hook(step);
}

// Opens the temporary file for writing. One that shares its data with
// another name (the shared file, when linking it into place was cut short)
// is replaced by a new file, never written through.
Result<File> open_temporary(int dir, const std::string& name) {
  auto file = open_for_writing(dir, name);
  if (!file) return file;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return Error{file_error_text(errno)};
  if (st.st_nlink <= 1) return file;
  file->close();
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return Error{file_error_text(errno)};
  int err = 0;
  return open_regular(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, err);
}

// Writes the whole temporary file, replacing what it held, and flushes it.
Status write_temporary(int dir, const std::string& name, std::string_view bytes) {
  auto file = open_temporary(dir, name);
  if (!file) return Error{file.error()};
  // Truncated only once it is known to be a regular file.
  if (::ftruncate(file->fd(), 0) != 0) return Error{file_error_text(errno)};
  step_reached(detail::SyncStep::temp_opened);
  const size_t half = bytes.size() / 2;
  if (auto st = write_at(*file, bytes.substr(0, half), 0); !st) return st;
  step_reached(detail::SyncStep::temp_half);
  if (auto st = write_at(*file, bytes.substr(half), static_cast<off_t>(half)); !st) return st;
  return finish(*file);
}

// Makes a rename in the folder durable; a folder that cannot be flushed is no fault.
void sync_folder(int dir) { (void)::fsync(dir); }

int rename_file(int dir, const std::string& from, const std::string& to) {
  if (detail::RenameFn rename_fn = g_rename.load()) return rename_fn(from.c_str(), to.c_str());
  return ::renameat(dir, from.c_str(), dir, to.c_str());
}

Status write_directly_at(int dir, const std::string& name, std::string_view bytes);

// The chosen folder, held for one exchange: open, with the advisory lock
// that every copy of this program takes on it, in every process, before it
// reads the shared file; the system lets it go when the process ends, killed
// or not. It puts no file of its own into the folder. Every file of the
// exchange is reached through this descriptor, so that no write can land in
// another folder that has taken the name meanwhile.
class SharedFolder {
 public:
  static Result<SharedFolder> hold(const std::string& path) {
    File dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd() < 0) {
      const int err = errno;
      // As before: with no folder there is no file to read, and nowhere to write.
      if (err == ENOENT) return Error{"the shared folder could not be written to: " + file_error_text(err)};
      return Error{"the shared folder could not be read: " + file_error_text(err)};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_folder_wait_ms.load());
    while (::flock(dir.fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return Error{"the shared folder could not be locked: " + file_error_text(errno)};
      if (std::chrono::steady_clock::now() >= deadline) return Error{std::string(kFolderBusyText)};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) return Error{"the shared folder could not be read: " + file_error_text(errno)};
    return SharedFolder(path, std::move(dir), st);
  }

  int fd() const { return dir_.fd(); }
  const std::string& path() const { return path_; }

  // Whether the folder's name still leads to the folder held.
  bool still_in_place() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  }

 private:
  SharedFolder(std::string path, File dir, const struct stat& st)
      : path_(std::move(path)), dir_(std::move(dir)), device_(st.st_dev), inode_(st.st_ino) {}

  std::string path_;
  File dir_;
  dev_t device_;
  ino_t inode_;
};

const std::string kShared(kSharedFileName);
const std::string kTemp(kSharedTempName);

// Nothing is written unless the folder and the shared file are the ones the
// exchange read: a folder swapped for another (a drive unmounted under its
// mount point) or a file that another program wrote meanwhile is left as it
// is, and the sync fails.
Status still_as_read(const SharedFolder& folder, const FileIdentity& read) {
  if (!folder.still_in_place()) return Error{"the shared folder was replaced during the sync"};
  auto now = identity_now(folder.fd(), kShared);
  if (!now) return Error{"the shared folder could not be read: " + now.error()};
  if (!(*now == read)) return Error{"the shared file was replaced during the sync"};
  return {};
}

Error refused(const std::string& db_error) { return Error{"the local database refused: " + db_error}; }

// How the engine reaches the database: each step under the Store's lock, or
// straight on a connection that the caller holds alone.
class Steps {
 public:
  Steps(Connection& db, StoreMutex* lock) : db_(db), lock_(lock) {}
  // Commands waiting for the Store go first: a sync is a long run of steps.
  template <typename Step>
  auto operator()(Step&& step) {
    if (!lock_) return step(db_);
    lock_->lock_behind_waiters();
    std::lock_guard hold(*lock_, std::adopt_lock);
    return step(db_);
  }
  // Whether a command waits for the Store now.
  bool waited_for() const { return lock_ && lock_->waiters() > 0; }

 private:
  Connection& db_;
  StoreMutex* lock_;
};

// The shared file as read: its records with the keys each one gave.
struct Remote {
  Library library;
  LibraryKeys keys;
};

Result<Remote> parse_remote(std::string_view text) {
  if (!base::is_valid_utf8(text)) return Error{"the shared folder could not be read: the file is not valid UTF-8"};
  Remote remote;
  auto lib = read_library(text, &remote.keys);
  if (!lib) return Error{"the shared file could not be read: " + lib.error()};
  remote.library = std::move(*lib);
  return remote;
}

// The mark of a direct write under way: its first byte, which begins no
// JSON value and so no library (nor the text of any other writer).
constexpr char kWriteMark = '#';

bool carries_write_mark(std::string_view text) { return !text.empty() && text.front() == kWriteMark; }

// The library to merge: the shared file's, or none when there is no file yet.
// A shared file that carries the direct write's mark is what this program's
// direct write leaves when it is cut short; the temporary file then holds the
// whole library that it was writing, and that library is taken (`repair`
// says so, and `text` is left with it). Any other shared file that cannot be
// read fails the sync and is left alone, whatever lies beside it: a stale
// temporary file must never stand in for what the other device wrote.
Result<std::optional<Remote>> read_remote(const SharedFolder& folder, std::string& text, bool& repair,
                                          FileIdentity& identity) {
  repair = false;
  auto found = read_whole_file(folder.fd(), kShared, text, &identity);
  if (!found) return Error{"the shared folder could not be read: " + found.error()};
  if (!*found) return std::optional<Remote>{};
  auto remote = parse_remote(text);
  if (remote) return std::optional<Remote>(std::move(*remote));
  if (!carries_write_mark(text)) return Error{remote.error()};
  std::string spare_text;
  auto spare = read_whole_file(folder.fd(), kTemp, spare_text);
  if (!spare || !*spare) return Error{remote.error()};
  auto taken = parse_remote(spare_text);
  if (!taken) return Error{remote.error()};
  text = std::move(spare_text);
  repair = true;
  return std::optional<Remote>(std::move(*taken));
}

// Merges each incoming record that is missing here or strictly newer than
// the stored one, by a statement that compares and writes at once, in
// batches: each batch is one step and one transaction (one commit for its
// records, where each record's own commit made a first sync of a large
// library take half a minute). A batch ends at its size or time, or as soon
// as a command waits for the Store, which then goes first. A command's
// change made between two batches is compared like any stored record.
// Counts the writes.
template <typename Record, typename Merge>
Result<uint64_t> merge_each(Steps& steps, const std::vector<Record>& incoming, const std::vector<GivenKeys>& keys,
                            Merge merge) {
  using Clock = std::chrono::steady_clock;
  const size_t batch = std::max<size_t>(1, g_merge_batch.load());
  uint64_t written = 0;
  size_t n = 0;
  while (n < incoming.size()) {
    size_t end = n;
    uint64_t wrote = 0;
    auto st = steps([&](Connection& db) {
      return detail::in_transaction(db, [&]() -> Status {
        const auto until = Clock::now() + kMergeBatchTime;
        do {
          auto one = merge(db, incoming[end], keys[end]);
          if (!one) return Error{one.error()};
          wrote += *one ? 1 : 0;
          ++end;
        } while (end < incoming.size() && end - n < batch && !steps.waited_for() && Clock::now() < until);
        return {};
      });
    });
    if (!st) return refused(st.error());
    written += wrote;
    for (; n < end; ++n) step_reached(detail::SyncStep::record_merged);
  }
  return written;
}

// Roughly the length of the library's text, so that its buffer grows once:
// the texts of each record, about the length of its keys and layout, and a
// share for escapes.
size_t estimated_text_size(const Library& lib) {
  size_t n = 256;
  for (const auto& s : lib.sources) n += 320 + s.address.size() + s.title.size();
  for (const auto& l : lib.lists) {
    n += 160 + l.name.size();
    for (const auto& guid : l.items) n += 12 + guid.size();
  }
  for (const auto& i : lib.saved) {
    n += 900 + i.guid.size() + i.title.size() + i.summary.size() + i.content.size() + i.author.size() +
         i.sourceAddress.size() + i.sourceTitle.size();
    if (i.note) n += i.note->size();
  }
  return n + n / 16;
}

// Appends the library's text to `out`.
void write_library(std::string& out, const Library& library) {
  out.reserve(out.size() + estimated_text_size(library));
  json::Writer w(out, json::Layout::pretty);
  w.begin_object();
  w.member("version", uint64_t{library.version});
  w.member("savedAt", library.savedAt);
  w.key("sources");
  w.begin_array();
  for (const auto& s : library.sources) serialise_source_pretty(w, s);
  w.end_array();
  w.key("lists");
  w.begin_array();
  for (const auto& l : library.lists) serialise_reading_list_pretty(w, l);
  w.end_array();
  w.key("saved");
  w.begin_array();
  for (const auto& i : library.saved) serialise_item_pretty(w, i);
  w.end_array();
  w.end_object();
}

// Merges the shared file's records into the database, in the order sources,
// saved items, reading lists, and counts the writes into `report`.
Status merge_remote(Steps& steps, const Remote& remote, SyncReport& report) {
  const Library& lib = remote.library;
  const LibraryKeys& keys = remote.keys;
  if (lib.version > kLibraryVersion) return Error{"the shared file was written by a newer version of Tavlo"};

  auto sources_in = merge_each(steps, lib.sources, keys.sources, merge_source_if_newer);
  if (!sources_in) return Error{sources_in.error()};
  report.sourcesIn = *sources_in;

  auto items_in = merge_each(steps, lib.saved, keys.saved, merge_item_if_newer);
  if (!items_in) return Error{items_in.error()};
  report.itemsIn = *items_in;

  auto lists_in = merge_each(steps, lib.lists, keys.lists, merge_list_if_newer);
  if (!lists_in) return Error{lists_in.error()};
  report.listsIn = *lists_in;
  return {};
}

// The records of the library to write back, in the order and with the
// statements of the shared file.
Status load_library(Connection& db, Library& lib) {
  auto sources = load_all_sources(db);
  if (!sources) return refused(sources.error());
  auto lists = load_all_lists(db);
  if (!lists) return refused(lists.error());
  auto saved = load_saved_items_full(db);
  if (!saved) return refused(saved.error());
  lib.sources = std::move(*sources);
  lib.lists = std::move(*lists);
  lib.saved = std::move(*saved);
  return {};
}

// The database's file when it can be read by a second connection without
// holding up the first: a file in WAL mode.
std::optional<std::string> readable_alongside(Connection& db) {
  const char* file = sqlite3_db_filename(db.get(), "main");
  if (!file || !*file) return std::nullopt;
  auto mode = detail::read_first<std::string>(db, "PRAGMA journal_mode", detail::no_params,
                                              [](detail::RowReader& r) { return r.text(0); });
  if (!mode || !*mode || **mode != "wal") return std::nullopt;
  return std::string(file);
}

// The library as the database holds it once the merge is done, read in one
// read transaction of a connection of its own, so that the Store is free
// meanwhile; without WAL, under one hold of the Store.
Status read_back(Steps& steps, Library& lib) {
  auto file = steps([](Connection& db) { return readable_alongside(db); });
  if (file) {
    if (auto reader = open_reader(*file)) {
      if (sqlite3_exec(reader->get(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
        auto st = load_library(*reader, lib);
        sqlite3_exec(reader->get(), "COMMIT", nullptr, nullptr, nullptr);
        return st;
      }
    }
  }
  return steps([&](Connection& db) { return load_library(db, lib); });
}

// Puts the library that an interrupted direct write left in the temporary
// file back into the shared file, before the temporary file is used again.
Status repair_shared_file(const SharedFolder& folder, std::string_view whole) {
  step_reached(detail::SyncStep::repairing);
  if (rename_file(folder.fd(), kTemp, kShared) == 0) {
    sync_folder(folder.fd());
  } else if (auto st = write_directly_at(folder.fd(), kShared, whole); !st) {
    return st;
  }
  step_reached(detail::SyncStep::repaired);
  return {};
}

bool exists(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Writes the new text: into the temporary file, which then takes the shared
// file's place. When the rename fails, a missing shared file is linked to the
// temporary file (it appears whole at once), an existing one is written
// directly. The folder holds a whole library throughout: the old text, or
// the new one, or a shared file with the direct write's mark beside a
// temporary file with the new text.
Status write_back(const SharedFolder& folder, const FileIdentity& read, std::string_view text) {
  const int dir = folder.fd();
  if (auto st = still_as_read(folder, read); !st) return st;
  if (auto st = write_temporary(dir, kTemp, text); !st)
    return Error{"the shared folder could not be written to: " + st.error()};
  step_reached(detail::SyncStep::temp_written);
  // Once more just before the shared file is replaced; the temporary file
  // then goes, as nothing is written.
  if (auto st = still_as_read(folder, read); !st) {
    ::unlinkat(dir, kTemp.c_str(), 0);
    return st;
  }
  if (rename_file(dir, kTemp, kShared) == 0) {
    step_reached(detail::SyncStep::renamed);
    sync_folder(dir);
    return {};
  }
  if (!exists(dir, kShared) && ::linkat(dir, kTemp.c_str(), dir, kShared.c_str(), 0) == 0) {
    sync_folder(dir);
  } else if (auto st = write_directly_at(dir, kShared, text); !st) {
    return Error{"the shared file could not be replaced: " + st.error()};
  }
  step_reached(detail::SyncStep::written_directly);
  // Kept until the shared file is whole and flushed, then removed: a stale
  // copy is of no use, and an older copy of this program takes it for a
  // repair whenever the shared file cannot be read.
  ::unlinkat(dir, kTemp.c_str(), 0);
  return {};
}

// One exchange with the folder at a time: two at once would each replace
// the file with their own merge, and a second could empty the temporary file
// that the first still needs. Within the process by this mutex, across
// processes by the folder's lock.
std::mutex g_exchange;

Result<SyncReport> exchange(Steps steps, const std::string& folder_path) {
  std::lock_guard one_at_a_time(g_exchange);
  auto held = SharedFolder::hold(folder_path);
  if (!held) return Error{held.error()};
  const SharedFolder& folder = *held;
  SyncReport report;

  // The text read, and then the text written back: one buffer for both,
  // unless the text read is needed for a repair.
  std::string text;
  std::string repair_text;
  bool repair = false;
  FileIdentity read;
  {
    auto remote = read_remote(folder, text, repair, read);
    if (!remote) return Error{remote.error()};
    if (repair) repair_text = std::move(text);
    step_reached(detail::SyncStep::file_read);
    if (*remote) {
      if (auto st = merge_remote(steps, **remote, report); !st) return Error{st.error()};
    }
  }  // the remote records go before the merged library is built
  step_reached(detail::SyncStep::merged);

  Library merged;
  merged.version = kLibraryVersion;
  merged.savedAt = base::now_ms();
  if (auto st = read_back(steps, merged); !st) return Error{st.error()};

  // The writer cannot fail on an in-memory buffer.
  text.clear();
  write_library(text, merged);

  if (repair) {
    if (auto st = still_as_read(folder, read); !st) return Error{st.error()};
    if (auto st = repair_shared_file(folder, repair_text); !st)
      return Error{"the shared file could not be replaced: " + st.error()};
    repair_text = std::string();
    auto repaired = identity_now(folder.fd(), kShared);
    if (!repaired) return Error{"the shared folder could not be read: " + repaired.error()};
    read = *repaired;
  }
  if (auto st = write_back(folder, read, text); !st) return Error{st.error()};
  step_reached(detail::SyncStep::done);

  report.sourcesOut = merged.sources.size();
  report.itemsOut = merged.saved.size();
  return report;
}

}  // namespace

void detail::set_rename_for_tests(RenameFn fn) { g_rename.store(fn); }
void detail::set_direct_write_hook_for_tests(DirectWriteHook hook) { g_direct_write_hook.store(hook); }
void detail::set_step_hook_for_tests(StepHook hook) { g_step_hook.store(hook); }
void detail::set_merge_batch_for_tests(size_t records) { g_merge_batch.store(records ? records : kMergeBatch); }
void detail::set_folder_wait_for_tests(int64_t ms) { g_folder_wait_ms.store(ms < 0 ? kFolderWaitMs : ms); }

std::string serialise_library(const Library& library) {
  std::string out;
  write_library(out, library);
  return out;
}

std::optional<ReadingList> take_list_named(std::vector<ReadingList> lists, std::string_view name) {
  for (auto& l : lists)
    if (l.name == name) return std::move(l);
  return std::nullopt;
}

Status write_file_directly(const std::string& path, std::string_view bytes) {
  return write_directly_at(AT_FDCWD, path, bytes);
}

namespace {

Status write_directly_at(int dir, const std::string& name, std::string_view bytes) {
  auto file = open_for_writing(dir, name);
  if (!file) return Error{file.error()};
  if (bytes.empty()) {
    if (::ftruncate(file->fd(), 0) != 0) return Error{file_error_text(errno)};
    return finish(*file);
  }
  // The file is never truncated first. Its first byte is made one that
  // begins no JSON value, then the rest is written and the first byte last:
  // a kill at any moment leaves the old text, a file that no reader takes
  // (and the temporary file still holds the whole library), or the new text.
  direct_write_step(0);
  if (auto st = write_at(*file, "#", 0); !st) return st;
  if (auto st = flush(*file); !st) return st;
  direct_write_step(1);
  if (auto st = write_at(*file, bytes.substr(1), 1); !st) return st;
  if (::ftruncate(file->fd(), static_cast<off_t>(bytes.size())) != 0) return Error{file_error_text(errno)};
  if (auto st = flush(*file); !st) return st;
  direct_write_step(2);
  if (auto st = write_at(*file, bytes.substr(0, 1), 0); !st) return st;
  if (auto st = finish(*file); !st) return st;
  direct_write_step(3);
  return {};
}

}  // namespace

Result<SyncReport> sync_with_folder(Connection& db, const std::string& folder) {
  return exchange(Steps(db, nullptr), folder);
}

Result<SyncReport> sync_with_folder(Store& store, const std::string& folder) {
  return exchange(Steps(store.db, &store.mutex), folder);
}

}  // namespace tavlo::store

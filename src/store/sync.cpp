#include "store/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "base/clock.h"
#include "base/utf8.h"
#include "json/writer.h"
#include "store/items.h"
#include "store/record_reader.h"
#include "store/serialise.h"
#include "store/sources.h"

namespace tavlo::store {

using base::Error;
using base::Result;
using base::Status;

namespace {

std::atomic<detail::RenameFn> g_rename{nullptr};
std::atomic<detail::DirectWriteHook> g_direct_write_hook{nullptr};

// The error of a file that is there but is no regular file (a pipe, a socket, a device).
constexpr int kNotRegular = -1;

std::string file_error_text(int err) {
  return err == kNotRegular ? "not a regular file" : std::generic_category().message(err);
}

std::string join(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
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

// Opens `path` only when it is a regular file. The open does not block, so a
// pipe or a device put in its place cannot hang the sync (which holds the
// Store); it fails with kNotRegular. The error is an errno value.
Result<File> open_regular(const std::string& path, int flags, int& err) {
  File file(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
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

// The whole file into `out`; false when it (or its folder) does not exist.
Result<bool> read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  int err = 0;
  auto file = open_regular(path, O_RDONLY, err);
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
Result<File> open_for_writing(const std::string& path) {
  int err = 0;
  return open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, err);
}

// Writes the whole temporary file, replacing what it held, and flushes it.
Status write_temporary(const std::string& path, std::string_view bytes) {
  auto file = open_for_writing(path);
  if (!file) return Error{file.error()};
  // Truncated only once it is known to be a regular file.
  if (::ftruncate(file->fd(), 0) != 0) return Error{file_error_text(errno)};
  if (auto st = write_at(*file, bytes, 0); !st) return st;
  return finish(*file);
}

void direct_write_step(int step) {
  if (auto hook = g_direct_write_hook.load()) hook(step);
}

// Makes a rename in `folder` durable; a folder that cannot be flushed is no fault.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Error refused(const std::string& db_error) { return Error{"the local database refused: " + db_error}; }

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

// The library to merge: the shared file's, or none when there is no file yet.
// A shared file that cannot be read while the temporary file holds a whole
// library is what a write-back killed half-way leaves: that library is taken,
// and the write-back that follows repairs the shared file.
// `text` is left with the last file read.
Result<std::optional<Remote>> read_remote(const std::string& path, const std::string& temp, std::string& text) {
  auto found = read_whole_file(path, text);
  if (!found) return Error{"the shared folder could not be read: " + found.error()};
  if (!*found) return std::optional<Remote>{};
  auto remote = parse_remote(text);
  if (!remote) {
    auto spare = read_whole_file(temp, text);
    if (spare && *spare) {
      if (auto taken = parse_remote(text)) return std::optional<Remote>(std::move(*taken));
    }
    return Error{remote.error()};
  }
  return std::optional<Remote>(std::move(*remote));
}

// Writes each incoming record that is missing here or strictly newer than the
// stored one, with the stored values of the keys it left out, and counts the
// writes. Each is compared with the database as the writes before it left
// it: the records `load` gives are read once and kept up to date with every
// write, so a record named twice in the file meets its first copy.
template <typename Record, typename Load, typename KeyOf, typename Write>
Result<uint64_t> merge_newer(const std::vector<Record>& incoming, const std::vector<GivenKeys>& keys, Load load,
                             KeyOf key_of, Write write) {
  if (incoming.empty()) return uint64_t{0};
  auto local = load();
  if (!local) return refused(local.error());
  std::unordered_map<std::string, Record> stored;
  for (Record& r : *local) stored.try_emplace(key_of(r), std::move(r));
  uint64_t written = 0;
  for (size_t n = 0; n < incoming.size(); ++n) {
    Record merged = incoming[n];
    auto match = stored.find(key_of(merged));
    if (match != stored.end()) {
      if (merged.updatedAt <= match->second.updatedAt) continue;
      keep_left_out(merged, match->second, keys[n]);
    }
    if (auto st = write(merged); !st) return refused(st.error());
    stored.insert_or_assign(key_of(merged), std::move(merged));
    ++written;
  }
  return written;
}

// Each article is compared and written by one statement, which sees the
// writes before it.
Result<uint64_t> merge_items(Connection& db, const std::vector<Item>& incoming, const std::vector<GivenKeys>& keys) {
  uint64_t written = 0;
  for (size_t n = 0; n < incoming.size(); ++n) {
    auto wrote = merge_item_if_newer(db, incoming[n], keys[n]);
    if (!wrote) return refused(wrote.error());
    written += *wrote ? 1 : 0;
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
Status merge_remote(Connection& db, const Remote& remote, SyncReport& report) {
  const Library& lib = remote.library;
  const LibraryKeys& keys = remote.keys;
  if (lib.version > kLibraryVersion) return Error{"the shared file was written by a newer version of Tavlo"};

  auto sources_in = merge_newer(
      lib.sources, keys.sources, [&] { return load_all_sources(db); },
      [](const Source& s) -> const std::string& { return s.address; },
      [&](const Source& s) { return upsert_source(db, s); });
  if (!sources_in) return Error{sources_in.error()};
  report.sourcesIn = *sources_in;

  auto items_in = merge_items(db, lib.saved, keys.saved);
  if (!items_in) return Error{items_in.error()};
  report.itemsIn = *items_in;

  auto lists_in = merge_newer(
      lib.lists, keys.lists, [&] { return load_all_lists(db); },
      [](const ReadingList& l) -> const std::string& { return l.name; },
      [&](const ReadingList& l) { return upsert_list(db, l); });
  if (!lists_in) return Error{lists_in.error()};
  report.listsIn = *lists_in;
  return {};
}

}  // namespace

void detail::set_rename_for_tests(RenameFn fn) { g_rename.store(fn); }
void detail::set_direct_write_hook_for_tests(DirectWriteHook hook) { g_direct_write_hook.store(hook); }

Result<std::string> serialise_library(const Library& library) {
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
  auto file = open_for_writing(path);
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

Result<SyncReport> sync_with_folder(Connection& db, const std::string& folder) {
  const std::string path = join(folder, kSharedFileName);
  const std::string temp = join(folder, kSharedTempName);
  SyncReport report;

  // The text read, and then the text written back: one buffer for both.
  std::string text;
  {
    auto remote = read_remote(path, temp, text);
    if (!remote) return Error{remote.error()};
    if (*remote) {
      if (auto st = merge_remote(db, **remote, report); !st) return Error{st.error()};
    }
  }  // the remote records go before the merged library is built

  Library merged;
  merged.version = kLibraryVersion;
  merged.savedAt = base::now_ms();
  auto sources = load_all_sources(db);
  if (!sources) return refused(sources.error());
  auto lists = load_all_lists(db);
  if (!lists) return refused(lists.error());
  auto saved = load_saved_items_full(db);
  if (!saved) return refused(saved.error());
  merged.sources = std::move(*sources);
  merged.lists = std::move(*lists);
  merged.saved = std::move(*saved);

  // The writer cannot fail on an in-memory buffer.
  text.clear();
  write_library(text, merged);

  if (auto st = write_temporary(temp, text); !st)
    return Error{"the shared folder could not be written to: " + st.error()};
  detail::RenameFn rename_fn = g_rename.load();
  if (!rename_fn) rename_fn = &std::rename;
  if (rename_fn(temp.c_str(), path.c_str()) == 0) {
    sync_folder(folder);
  } else {
    if (auto st = write_file_directly(path, text); !st)
      return Error{"the shared file could not be replaced: " + st.error()};
    // Kept until the shared file is whole and flushed; a stale copy would
    // later stand in for a shared file that the other device left unreadable.
    ::unlink(temp.c_str());
  }

  report.sourcesOut = merged.sources.size();
  report.itemsOut = merged.saved.size();
  return report;
}

}  // namespace tavlo::store

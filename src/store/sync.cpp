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

std::string system_error_text(int err) { return std::generic_category().message(err); }

std::string join(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
}

// The whole file, or std::nullopt when it (or its folder) does not exist.
Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>{};
    return Error{system_error_text(err)};
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error{system_error_text(err)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// Writes every byte to a file opened without following a link, and flushes it.
Status write_all_synced(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Error{system_error_text(errno)};
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error{system_error_text(err)};
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Some shared-drive file systems cannot flush at all (EINVAL, ENOSYS,
  // ENOTSUP): the bytes are written, so that is no reason to fail the sync.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    int err = errno;
    ::close(fd);
    return Error{system_error_text(err)};
  }
  if (::close(fd) != 0) return Error{system_error_text(errno)};
  return {};
}

// Makes a rename in `folder` durable; a folder that cannot be flushed is no fault.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Error refused(const std::string& db_error) { return Error{"the local database refused: " + db_error}; }

// Writes each incoming record that is missing here or strictly newer than the
// stored one, and counts the writes. Each is compared with the database as the
// writes before it left it: the stamps `load` gives are read once and kept up
// to date with every write, so a record named twice in the file meets its
// first copy.
template <typename Record, typename Load, typename KeyOf, typename Write>
Result<uint64_t> merge_newer(const std::vector<Record>& incoming, Load load, KeyOf key_of, Write write) {
  if (incoming.empty()) return uint64_t{0};
  auto local = load();
  if (!local) return refused(local.error());
  std::unordered_map<std::string, int64_t> stamps;
  for (const Record& r : *local) stamps.try_emplace(key_of(r), r.updatedAt);
  uint64_t written = 0;
  for (const Record& r : incoming) {
    auto match = stamps.find(key_of(r));
    if (match != stamps.end() && r.updatedAt <= match->second) continue;
    if (auto st = write(r); !st) return refused(st.error());
    stamps.insert_or_assign(key_of(r), r.updatedAt);
    ++written;
  }
  return written;
}

}  // namespace

void detail::set_rename_for_tests(RenameFn fn) { g_rename.store(fn); }

Result<std::string> serialise_library(const Library& library) {
  std::string out;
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
  return out;
}

std::optional<ReadingList> take_list_named(std::vector<ReadingList> lists, std::string_view name) {
  for (auto& l : lists)
    if (l.name == name) return std::move(l);
  return std::nullopt;
}

Status write_file_directly(const std::string& path, std::string_view bytes) { return write_all_synced(path, bytes); }

Result<SyncReport> sync_with_folder(Connection& db, const std::string& folder) {
  const std::string path = join(folder, kSharedFileName);
  SyncReport report;

  auto file = read_whole_file(path);
  if (!file) return Error{"the shared folder could not be read: " + file.error()};

  if (file->has_value()) {
    const std::string& text = **file;
    if (!base::is_valid_utf8(text)) return Error{"the shared folder could not be read: the file is not valid UTF-8"};
    auto remote = read_library(text);
    if (!remote) return Error{"the shared file could not be read: " + remote.error()};
    if (remote->version > kLibraryVersion) return Error{"the shared file was written by a newer version of Tavlo"};

    auto sources_in = merge_newer(
        remote->sources, [&] { return load_all_sources(db); },
        [](const Source& s) -> const std::string& { return s.address; },
        [&](const Source& s) { return upsert_source(db, s); });
    if (!sources_in) return Error{sources_in.error()};
    report.sourcesIn = *sources_in;

    for (const Item& incoming : remote->saved) {
      auto local = item_by_guid(db, incoming.guid);
      if (!local) return refused(local.error());
      if (*local && incoming.updatedAt <= (*local)->updatedAt) continue;
      if (auto st = merge_item(db, incoming); !st) return refused(st.error());
      ++report.itemsIn;
    }

    auto lists_in = merge_newer(
        remote->lists, [&] { return load_all_lists(db); },
        [](const ReadingList& l) -> const std::string& { return l.name; },
        [&](const ReadingList& l) { return upsert_list(db, l); });
    if (!lists_in) return Error{lists_in.error()};
    report.listsIn = *lists_in;
  }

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

  auto bytes = serialise_library(merged);
  if (!bytes) return Error{bytes.error()};

  const std::string temp = join(folder, kSharedTempName);
  if (auto st = write_all_synced(temp, *bytes); !st)
    return Error{"the shared folder could not be written to: " + st.error()};
  detail::RenameFn rename_fn = g_rename.load();
  if (!rename_fn) rename_fn = &std::rename;
  if (rename_fn(temp.c_str(), path.c_str()) == 0) {
    sync_folder(folder);
  } else if (auto st = write_file_directly(path, *bytes); !st) {
    return Error{"the shared file could not be replaced: " + st.error()};
  }

  report.sourcesOut = merged.sources.size();
  report.itemsOut = merged.saved.size();
  return report;
}

}  // namespace tavlo::store

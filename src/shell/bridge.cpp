/*
 * Carries page messages to commands and carries the answers back. parse_page_message reads a
 * message. message() then either serves a piece of a kept answer or passes the command to call(),
 * which asks check_call for a grant and runs either a shell facility or the program's dispatch.
 * Answers travel as envelopes, {"ok":...} objects with every non-ASCII character escaped. A page
 * that asks for pieces gets an id and a count instead, then fetches the kept envelope in slices of
 * at most the piece length. A snapshot read started by read_snapshot_ahead can answer the first
 * program command when that command is "snapshot".
 */
#include "shell/bridge.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/decimal.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "json/writer.h"
#include "lib/args.h"

namespace tavlo::shell {

// Accepts one JSON object: "cmd" as a string, "args" as any JSON value kept as its raw text,
// "pieces" as a boolean, and "piece" and "index" as unsigned integers. Other keys are skipped, and
// a repeated key overwrites the earlier value. Every error comes back prefixed with "malformed
// page message: ".
base::Result<PageMessage> parse_page_message(std::string_view text) {
  json::Reader r(text);
  PageMessage m;
  bool has_command = false, has_piece = false, has_index = false;
  if (auto s = r.begin_object("a message object"); !s) return base::Error{"malformed page message: " + s.error()};
  for (;;) {
    std::string_view key;
    auto more = r.next_key(key);
    if (!more) return base::Error{"malformed page message: " + more.error()};
    if (!*more) break;
    if (key == "cmd") {
      auto c = r.read_string();
      if (!c) return base::Error{"malformed page message: " + c.error()};
      m.command = std::move(*c);
      has_command = true;
    } else if (key == "args") {
      auto a = r.skip();
      if (!a) return base::Error{"malformed page message: " + a.error()};
      m.args = std::string(*a);
    } else if (key == "pieces") {
      auto b = r.read_bool();
      if (!b) return base::Error{"malformed page message: " + b.error()};
      m.pieces = *b;
    } else if (key == "piece" || key == "index") {
      auto n = r.read_u64();
      if (!n) return base::Error{"malformed page message: " + n.error()};
      // The pair is (id, index). Whichever of the two keys comes first creates it with zeros, and
      // the flags record which keys were really present.
      if (!m.piece) m.piece.emplace(0, 0);
      (key == "piece" ? m.piece->first : m.piece->second) = *n;
      (key == "piece" ? has_piece : has_index) = true;
    } else if (auto skipped = r.skip(); !skipped) {
      return base::Error{"malformed page message: " + skipped.error()};
    }
  }
  if (auto f = r.finish(); !f) return base::Error{"malformed page message: " + f.error()};
  // A piece request must have both numbers and no "cmd"; any "args" or "pieces" it carries is
  // ignored by message(). Every other message needs a "cmd".
  if (m.piece) {
    if (has_command || !has_piece || !has_index)
      return base::Error{"malformed page message: a piece is asked for by its id and index alone"};
    return m;
  }
  if (!has_command) return base::Error{"malformed page message: no command"};
  return m;
}

namespace {
// Appends JSON text with every character beyond ASCII written as its \u
// escape (two of them beyond the BMP): the same value, but a text that the
// page's engine holds one byte a character and parses much faster, which
// counts for an answer of many megabytes. JSON has such characters only
// inside strings, so no string needs to be found first.
void append_ascii_json(std::string& out, std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  // 768 bytes hold 128 six-byte escapes; gathering them spares one append per character.
  char escapes[768];  // gathered before they join `out`
  size_t used = 0;
  auto unit = [&](char32_t u) {
    char* e = escapes + used;
    e[0] = '\\';
    e[1] = 'u';
    e[2] = kHex[(u >> 12) & 15];
    e[3] = kHex[(u >> 8) & 15];
    e[4] = kHex[(u >> 4) & 15];
    e[5] = kHex[u & 15];
    used += 6;
  };
  const char* const begin = json.data();
  const char* const end = begin + json.size();
  for (const char* p = begin; p < end;) {
    // An ASCII stretch, eight bytes at a time while it lasts.
    const char* run = p;
    // A word with the top bit set in any byte holds a non-ASCII byte. The loop stops there, and
    // the byte loop below finds the exact position.
    for (uint64_t word; end - p >= 8; p += 8) {
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080u) break;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p > run) {
      // Pending escapes are written before the ASCII run, so the output keeps the input's order.
      out.append(escapes, used);
      used = 0;
      out.append(run, size_t(p - run));
    }
    // Then the characters beyond ASCII that follow it.
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      // Flushing when fewer than twelve bytes are free leaves room for a surrogate pair, the most
      // that one character adds.
      if (used > sizeof escapes - 12) {
        out.append(escapes, used);
        used = 0;
      }
      size_t at = size_t(p - begin);
      // decode_utf8 moves `at` past the character it reads, and p follows it.
      char32_t c = base::decode_utf8(json, at);
      p = begin + at;
      if (c < 0x10000) {
        unit(c);
      } else {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
  }
  out.append(escapes, used);
}

std::string envelope(std::string_view head, std::string_view json) {
  std::string out;
  // The extra quarter is room for escapes; a text that needs more simply grows the string.
  out.reserve(head.size() + json.size() + json.size() / 4 + 1);
  out += head;
  append_ascii_json(out, json);
  // The closing brace ends the object that the head opened.
  out += '}';
  return out;
}
}  // namespace

// The answer text is inserted as the value exactly as given, so `json` must itself be one JSON
// value.
std::string resolved_envelope(std::string_view json) { return envelope("{\"ok\":true,\"value\":", json); }

std::string rejected_envelope(std::string_view error) {
  std::string text;
  // The error is first written as a JSON string, so quotes and control characters in it are
  // escaped.
  json::append_string(text, error);
  return envelope("{\"ok\":false,\"error\":", text);
}

namespace {
class EnvelopeReply final : public app::Reply {
 public:
  explicit EnvelopeReply(std::function<void(std::string)> deliver) : deliver_(std::move(deliver)) {}
  void resolve(std::string json) override { deliver_(resolved_envelope(json)); }
  void reject(std::string error) override { deliver_(rejected_envelope(error)); }

 private:
  std::function<void(std::string)> deliver_;
};

std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

std::string json_number(double v) {
  char buf[32];
  // std::to_chars without a format gives the shortest text that reads back as the same double; for
  // example, 1.5 becomes "1.5".
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::shared_ptr<app::Reply> envelope_reply(std::function<void(std::string envelope)> deliver) {
  return std::make_shared<EnvelopeReply>(std::move(deliver));
}

// Envelopes kept for their pieces, by id.
struct Bridge::Pieces {
  struct Kept {
    std::string envelope;
    std::string window;
    std::vector<bool> taken;
    size_t left = 0;
    std::chrono::steady_clock::time_point until;
  };
  // At most four envelopes are kept at once, each for one minute from when it was kept.
  static constexpr size_t kMost = 4;
  static constexpr auto kKept = std::chrono::minutes(1);

  // Keeps the envelope and answers the call with its id and count.
  void keep(std::string envelope, const std::string& window, const std::shared_ptr<app::Reply>& reply) {
    uint64_t id = 0;
    size_t count = 0;
    {
      std::lock_guard lock(mutex);
      forget_old();
      // Ids only grow and the map is ordered by id, so begin() is the oldest kept envelope. It is
      // dropped to make room even if its pieces are still being fetched.
      if (kept.size() >= kMost) kept.erase(kept.begin());
      id = next++;
      // Example: a 1,200,000-byte envelope at the default length of 524,288 gives 3 pieces; any
      // envelope no longer than one length gives 1.
      count = std::max<size_t>(1, (envelope.size() + length - 1) / length);
      Kept k{std::move(envelope), window, std::vector<bool>(count), count, std::chrono::steady_clock::now() + kKept};
      kept.emplace(id, std::move(k));
    }
    std::string head = "{\"id\":";
    base::append_decimal(head, static_cast<int64_t>(id));
    head += ",\"count\":";
    base::append_decimal(head, static_cast<int64_t>(count));
    head += '}';
    // The reply runs after the lock is released, so it may call back into Pieces without blocking
    // on the same mutex.
    reply->resolve(std::move(head));
  }

  // An empty piece is none: a kept envelope is never empty, and a piece
  // past its end is not asked for.
  void take(const CallSite& site, uint64_t id, uint64_t index, const std::shared_ptr<app::Reply>& reply) {
    std::string piece;
    {
      std::lock_guard lock(mutex);
      forget_old();
      auto at = kept.find(id);
      // A piece goes only to a page of the program's own origin, in the window that made the call,
      // and only for an index below the count.
      if (site.own_origin && at != kept.end() && at->second.window == site.window && index < at->second.taken.size()) {
        Kept& k = at->second;
        // The last piece may be shorter than the piece length.
        piece = k.envelope.substr(index * length, length);
        // Fetching the same piece again serves it again but counts it once. The envelope is
        // dropped as soon as every piece has been taken at least once.
        if (!k.taken[index]) {
          k.taken[index] = true;
          if (--k.left == 0) kept.erase(at);
        }
      }
    }
    if (piece.empty()) return reply->reject("the answer asked for in pieces is not kept");
    reply->resolve(std::move(piece));
  }

  void forget_old() {
    const auto now = std::chrono::steady_clock::now();
    // Expired entries are removed on every keep and take, so no timer is needed.
    std::erase_if(kept, [now](const auto& entry) { return entry.second.until < now; });
  }

  std::mutex mutex;
  // Ids start at 1.
  uint64_t next = 1;
  std::map<uint64_t, Kept> kept;
  // The default piece length is 2^19 bytes; set_piece_length changes it under the same mutex.
  size_t length = size_t{1} << 19;
};

namespace {
// The reply of a call answered in pieces: its envelope is kept.
class KeepingReply final : public app::Reply {
 public:
  KeepingReply(std::shared_ptr<Bridge::Pieces> pieces, std::string window, std::shared_ptr<app::Reply> reply)
      : pieces_(std::move(pieces)), window_(std::move(window)), reply_(std::move(reply)) {}
  // The wrapped reply never receives the envelope itself, only keep's {"id","count"} answer.
  void resolve(std::string json) override { pieces_->keep(resolved_envelope(json), window_, reply_); }
  void reject(std::string error) override { pieces_->keep(rejected_envelope(error), window_, reply_); }

 private:
  std::shared_ptr<Bridge::Pieces> pieces_;
  std::string window_;
  std::shared_ptr<app::Reply> reply_;
};
}  // namespace

Bridge::Bridge(const AppContext& context, Dispatch dispatch, Platform& platform)
    : context_(context), dispatch_(std::move(dispatch)), platform_(platform), pieces_(std::make_shared<Pieces>()) {}

Bridge::~Bridge() = default;

void Bridge::set_piece_length(size_t length) {
  std::lock_guard lock(pieces_->mutex);
  // At least one byte, so the piece count never divides by zero.
  pieces_->length = std::max<size_t>(1, length);
}

void Bridge::message(const CallSite& site, std::string_view text, std::shared_ptr<app::Reply> reply) {
  auto m = parse_page_message(text);
  if (!m) {
    reply->reject(m.error());
    return;
  }
  // A piece request goes straight to Pieces, without the check_call of call(); take applies its
  // own origin and window checks.
  if (m->piece) return pieces_->take(site, m->piece->first, m->piece->second, reply);
  // Only a page that may take the pieces has its answer kept: another page
  // gets its refusal whole, and can push no kept answer out.
  if (m->pieces && site.own_origin) reply = std::make_shared<KeepingReply>(pieces_, site.window, std::move(reply));
  call(site, m->command, m->args, std::move(reply));
}

// The snapshot read ahead: itself the Reply of that read.
struct Bridge::Ahead final : app::Reply {
  explicit Ahead(Dispatch d) : dispatch(std::move(d)) {}
  void resolve(std::string json) override { finish(std::move(json)); }
  void reject(std::string) override { finish(std::nullopt); }  // the call reads afresh

  // Under the lock, a snapshot call that is already waiting takes the answer. Otherwise the answer
  // is stored only while no program command has been called, and dropped after that. A rejected
  // read makes the waiting call dispatch "snapshot" afresh. The waiting call is answered outside
  // the lock.
  void finish(std::optional<std::string> answer) {
    std::shared_ptr<app::Reply> call;
    {
      std::lock_guard lock(mutex);
      done = true;
      if (waiting)
        call = std::move(waiting);
      else if (!spent)
        json = std::move(answer);
    }
    if (!call) return;
    if (answer)
      call->resolve(std::move(*answer));
    else
      dispatch("snapshot", "{}", std::move(call));
  }

  Dispatch dispatch;
  std::mutex mutex;
  bool done = false;                     // the read has answered
  bool spent = false;                    // a program command has been called
  std::optional<std::string> json;       // the read's answer, until the snapshot call takes it
  std::shared_ptr<app::Reply> waiting;   // the snapshot call that came before the answer
};

void Bridge::read_snapshot_ahead() {
  // The Ahead is itself the read's Reply, so it lives at least until the dispatch answers. It
  // helps only if it is started before the first program command.
  ahead_ = std::make_shared<Ahead>(dispatch_);
  dispatch_("snapshot", "{}", ahead_);
}

// Only the first program command consults the read: it sets spent, so every later command gets
// false here. A first command other than "snapshot" discards any stored answer. After a rejected
// read, json is empty, so false sends the caller to dispatch afresh.
bool Bridge::answered_ahead(std::string_view command, std::shared_ptr<app::Reply>& reply) {
  if (!ahead_) return false;
  std::unique_lock lock(ahead_->mutex);
  if (ahead_->spent) return false;
  ahead_->spent = true;
  if (command != "snapshot") {
    ahead_->json.reset();
    return false;
  }
  if (!ahead_->done) {
    // A snapshot call that arrives before the answer is parked; `reply` is moved only on paths
    // that return true, so on false the caller still owns it.
    ahead_->waiting = std::move(reply);
    return true;
  }
  if (!ahead_->json) return false;
  std::string json = std::move(*ahead_->json);
  ahead_->json.reset();
  // Unlocked before resolving, so the reply's work does not hold Ahead's mutex.
  lock.unlock();
  reply->resolve(std::move(json));
  return true;
}

void Bridge::call(const CallSite& site, std::string_view command, std::string_view args,
                  std::shared_ptr<app::Reply> reply) {
  // check_call yields an error, a null grant for a program command, or a grant for a shell
  // facility.
  auto grant = check_call(context_.permissions, command, site);
  if (!grant) {
    reply->reject(grant.error());
    return;
  }
  if (*grant == nullptr) {
    // Facility commands never reach answered_ahead, so they do not spend the ahead read.
    if (!answered_ahead(command, reply)) dispatch_(command, args, std::move(reply));
    return;
  }
  facility(**grant, command, args, std::move(reply));
}

void Bridge::facility(const Grant& grant, std::string_view command, std::string_view args_text,
                      std::shared_ptr<app::Reply> reply) {
  // Args holds a copy of the raw args text. Each accessor reports its own error, which is passed
  // back as the rejection.
  const app::Args args{std::string(args_text)};
  const Identity& id = context_.identity;
  if (command == "app.name") return reply->resolve(json_text(id.product_name));
  if (command == "app.version") return reply->resolve(json_text(id.version));
  if (command == "app.identifier") return reply->resolve(json_text(id.identifier));
  if (command == "app.shell_version") return reply->resolve(json_text(kShellVersion));
  if (command == "app.supports_multiple_windows") return reply->resolve("true");
  // Both commands list only the main window's label.
  if (command == "window.list" || command == "webview.list") {
    std::string list = "[";
    list += json_text(context_.main_window().label);
    list += ']';
    return reply->resolve(std::move(list));
  }
  if (command == "window.title") return reply->resolve(json_text(platform_.window_title()));
  if (command == "window.inner_size") {
    Size s = platform_.window_inner_size();
    std::string size = "{\"width\":";
    base::append_decimal(size, s.width);
    size += ",\"height\":";
    base::append_decimal(size, s.height);
    size += '}';
    return reply->resolve(std::move(size));
  }
  if (command == "window.scale_factor") return reply->resolve(json_number(platform_.scale_factor()));

  if (command == "folder_picker.open") {
    FolderOptions o;
    auto directory = args.optional_flag(command, "directory");
    if (!directory) return reply->reject(directory.error());
    auto multiple = args.optional_flag(command, "multiple");
    // Every option is read and checked before any is used, so a bad argument is rejected without
    // opening a picker.
    if (!multiple) return reply->reject(multiple.error());
    auto title = args.optional_text(command, "title");
    if (!title) return reply->reject(title.error());
    auto path = args.optional_text(command, "defaultPath");
    if (!path) return reply->reject(path.error());
    o.directory = *directory;
    o.multiple = *multiple;
    o.title = std::move(*title);
    o.default_path = std::move(*path);
    return platform_.pick_folder(o, std::move(reply));
  }
  if (command == "folder_picker.message" || command == "folder_picker.confirm") {
    auto text = args.text(command, "message");
    if (!text) return reply->reject(text.error());
    if (command == "folder_picker.message") return platform_.show_message(*text, std::move(reply));
    return platform_.confirm(*text, std::move(reply));
  }
  if (command == "url_opener.open_url") {
    auto address = args.text(command, "url");
    if (!address) return reply->reject(address.error());
    // Opening an address needs a scope in the grant, and check_url must accept the address against
    // that scope; the checked form is what gets opened.
    if (!grant.scope) return reply->reject("the URL opener may not open " + *address);
    auto checked = check_url(*grant.scope, *address);
    if (!checked) return reply->reject(checked.error());
    return platform_.open_url(*checked, std::move(reply));
  }
  // Any command that arrives with a grant but matches no branch above is refused by name.
  reply->reject(std::string(command) + " is not available in this shell");
}

}  // namespace tavlo::shell

// The browser tests' host: serves the embedded page files with the page
// policy the window delivers, and answers the page's bridge through the real
// dispatcher on a temporary database. It stands in for the window, so the
// page gets the same entry points (window.tavlo), put in as inline scripts
// that the policy admits by their hashes, in the top frame only; and, as the
// window's guard does, it refuses every navigation that a page asks for.
//
// Bound to 127.0.0.1 on a free port; every address carries a random token
// in its path, so nothing else on the machine can drive it. It prints
//
//   listening http://127.0.0.1:{port}/t/{token}/
//
// and serves until its standard input closes or it gets SIGTERM/SIGINT.
//
// Under the page's folder (the address above):
//   GET  {path}            a page file ("" is index.html)
//   POST ipc               one bridge call: {"cmd","args"} -> envelope
//   POST __test/folder     queue the folder picker's next answer (JSON: a path or null)
//   POST __test/confirm    queue the confirmation box's next answer (true or false)
//   GET  __test/log        what the page asked of the shell's facilities
//   POST __test/hold       hold back the answers to calls of a command (JSON:
//                          {"cmd", "unless"}: its name, and a text whose calls
//                          go through; null holds no further calls)
//   GET  __test/held       the calls whose answers are held back, oldest first
//                          ({"cmd","args"} each)
//   POST __test/release    hand over the oldest N answers held back (JSON: N)
//   POST __test/fail       refuse the next call of a command with a text
//                          (JSON: {"cmd", "error"}); the command does not run
//   POST __test/fail-opener  the URL opener's next answer is a failure with
//                          this text (JSON: a string), as when no browser opens

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/pointer.h"
#include "json/writer.h"
#include "lib/dispatcher.h"
#include "lib/startup.h"
#include "shell/bridge.h"
#include "url/url.h"

namespace fs = std::filesystem;
using namespace tavlo;

namespace {

fs::path g_temp;

[[noreturn]] void finish(int code) {
  std::error_code ec;
  if (!g_temp.empty()) fs::remove_all(g_temp, ec);
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string random_token() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += hex[rd() & 15];
  return t;
}

std::string json_text(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& i : items) {
    if (out.size() > 1) out += ',';
    out += json_text(i);
  }
  return out + "]";
}

// The facilities, scripted by the tests through __test/.
class ScriptedPlatform final : public shell::Platform {
 public:
  void pick_folder(const shell::FolderOptions& o, std::shared_ptr<app::Reply> reply) override {
    std::string answer = "null";
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(o.title.value_or(""));
      std::string start = "null";
      if (o.default_path) start = json_text(*o.default_path);
      starts_.push_back(std::move(start));
      if (!folders_.empty()) {
        answer = folders_.front();
        folders_.pop_front();
      }
    }
    reply->resolve(answer);
  }
  void show_message(const std::string& text, std::shared_ptr<app::Reply> reply) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(text);
    }
    reply->resolve("null");
  }
  void confirm(const std::string& text, std::shared_ptr<app::Reply> reply) override {
    std::string answer = "true";
    {
      std::lock_guard lock(mutex_);
      confirms_.push_back(text);
      if (!confirm_answers_.empty()) {
        answer = confirm_answers_.front();
        confirm_answers_.pop_front();
      }
    }
    reply->resolve(answer);
  }
  void open_url(const std::string& address, std::shared_ptr<app::Reply> reply) override {
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(address);
      if (!opener_failures_.empty()) {
        failure = std::move(opener_failures_.front());
        opener_failures_.pop_front();
      }
    }
    if (failure) return reply->reject(std::move(*failure));
    reply->resolve("null");
  }
  std::string window_title() override { return "Tavlo"; }
  shell::Size window_inner_size() override { return {1180, 800}; }

  void queue_folder(std::string json) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(json));
  }
  void queue_opener_failure(std::string text) {
    std::lock_guard lock(mutex_);
    opener_failures_.push_back(std::move(text));
  }
  void queue_confirm(bool yes) {
    std::lock_guard lock(mutex_);
    confirm_answers_.push_back(yes ? "true" : "false");
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    std::string starts = "[";
    for (const auto& start : starts_) starts += (starts.size() > 1 ? "," : "") + start;
    return "{\"opened\":" + json_list(opened_) + ",\"messages\":" + json_list(messages_) +
           ",\"confirms\":" + json_list(confirms_) + ",\"folderDialogs\":" + json_list(dialogs_) +
           ",\"folderStarts\":" + starts + "]}";
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> folders_, confirm_answers_, opener_failures_;
  std::vector<std::string> opened_, messages_, confirms_, dialogs_;
  std::vector<std::string> starts_;  // each dialog's defaultPath as JSON, null when none
};

// The command a bridge message calls.
std::optional<std::string> command_of(std::string_view message) {
  auto cmd = json::find_member(message, "cmd");
  return cmd ? json::as_string(*cmd) : std::nullopt;
}

// Answers held back, so that a test can have them arrive late and in the
// order it chooses: the calls of one command are held from the moment the
// test asks, each answer handed over once the test releases its turn (or
// after two minutes, so that nothing waits for ever). A call is listed as
// held once its command has run and its answer waits, so that a test knows
// what the answer holds.
class Holds {
 public:
  void hold(std::optional<std::string> command, std::string unless) {
    std::lock_guard lock(mutex_);
    command_ = std::move(command);
    unless_ = std::move(unless);
  }
  // A ticket for a call that is held back, or none.
  std::optional<uint64_t> take(const std::string& message) {
    auto name = command_of(message);
    std::lock_guard lock(mutex_);
    if (!command_ || !name || *name != *command_) return std::nullopt;
    if (!unless_.empty() && message.find(unless_) != std::string::npos) return std::nullopt;
    return next_++;
  }
  // The held call's answer is ready: it is listed, in the order of the
  // tickets, until its turn comes.
  void ready(uint64_t ticket, std::string message) {
    std::lock_guard lock(mutex_);
    auto at = std::find_if(waiting_.begin(), waiting_.end(), [ticket](const auto& w) { return w.first > ticket; });
    waiting_.emplace(at, ticket, std::move(message));
  }
  void wait_turn(uint64_t ticket) {
    std::unique_lock lock(mutex_);
    turn_.wait_for(lock, std::chrono::minutes(2), [&] { return ticket < released_; });
    std::erase_if(waiting_, [ticket](const auto& w) { return w.first == ticket; });
  }
  uint64_t release(uint64_t count) {
    std::lock_guard lock(mutex_);
    uint64_t before = released_;
    released_ = std::min(next_, released_ + count);
    turn_.notify_all();
    return released_ - before;
  }
  std::string held() {
    std::lock_guard lock(mutex_);
    std::string out = "[";
    for (const auto& [ticket, message] : waiting_) {
      if (ticket < released_) continue;
      if (out.size() > 1) out += ',';
      out += message;
    }
    return out + "]";
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::optional<std::string> command_;
  std::string unless_;
  uint64_t next_ = 0, released_ = 0;
  std::vector<std::pair<uint64_t, std::string>> waiting_;
};

// Refusals the test asked for, each of one call of its command.
class Failures {
 public:
  void add(std::string command, std::string error) {
    std::lock_guard lock(mutex_);
    queued_.emplace_back(std::move(command), std::move(error));
  }
  std::optional<std::string> take(const std::string& message) {
    auto name = command_of(message);
    std::lock_guard lock(mutex_);
    for (auto it = queued_.begin(); name && it != queued_.end(); ++it) {
      if (it->first != *name) continue;
      std::string error = std::move(it->second);
      queued_.erase(it);
      return error;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queued_;
};

// Waits for one envelope.
class Waiter {
 public:
  std::shared_ptr<app::Reply> reply() {
    return shell::envelope_reply([this](std::string e) {
      {
        std::lock_guard lock(mutex_);
        envelope_ = std::move(e);
        done_ = true;
      }
      ready_.notify_all();
    });
  }
  std::string wait() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::minutes(2), [this] { return done_; })) {
      return shell::rejected_envelope("the test host gave up waiting for the answer");
    }
    return envelope_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string envelope_;
  bool done_ = false;
};

struct Request {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return {};
  }
};

bool read_request(int fd, Request& r) {
  std::string data;
  char buf[8192];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 64 * 1024) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, size_t(n));
  }
  std::string head = data.substr(0, head_end);
  std::string rest = data.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), v);
    }
    pos = e + 2;
  }
  size_t length = 0;
  if (auto cl = r.header("Content-Length"); !cl.empty()) {
    auto res = std::from_chars(cl.data(), cl.data() + cl.size(), length);
    if (res.ec != std::errc() || length > 8 * 1024 * 1024) return false;
  }
  r.body = std::move(rest);
  while (r.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    r.body.append(buf, size_t(n));
  }
  r.body.resize(length);
  return true;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(size_t(n));
  }
}

void respond(int fd, int status, std::string_view type, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string reason = status == 200   ? "OK"
                       : status == 204 ? "No Content"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                                       : "Bad Request";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) head += k + ": " + v + "\r\n";
  head += "\r\n";
  send_all(fd, head);
  send_all(fd, body);
}

// The window's guard: the page never moves itself or a frame elsewhere; only
// the test, driving the browser as the window loads its page, navigates. A
// navigation that a page asked for (a link, a form, a frame, a script) is
// answered 204, which leaves the browser where it was. Those that stay in
// the browser (about: addresses) are the page's own to stop.
bool page_asked_to_navigate(const Request& r) {
  return r.header("Sec-Fetch-Mode") == "navigate" && r.header("Sec-Fetch-Site") != "none";
}

// The window puts its scripts only into the top frame.
bool top_frame(const Request& r) {
  std::string dest = r.header("Sec-Fetch-Dest");
  return dest.empty() || dest == "document";
}

// The shell's page scripts go in first, as the window's do, where the
// policy's hashes admit them.
std::string with_shell_scripts(std::string html, const shell::AssetStore& assets) {
  std::string scripts;
  for (auto s : assets.shell_scripts()) {
    scripts += "<script>";
    scripts += s;
    scripts += "</script>";
  }
  std::string low = html;
  for (auto& c : low) c = char(std::tolower(static_cast<unsigned char>(c)));
  size_t at = 0;
  for (const char* tag : {"<head", "<html"}) {
    size_t p = low.find(tag);
    if (p != std::string::npos) {
      size_t close = low.find('>', p);
      if (close != std::string::npos) {
        at = close + 1;
        break;
      }
    }
  }
  html.insert(at, scripts);
  return html;
}

struct Host {
  shell::AppContext context;
  app::Dispatcher* dispatcher = nullptr;
  ScriptedPlatform platform;
  Holds holds;
  Failures failures;
  std::unique_ptr<shell::Bridge> bridge;
  std::mutex bridge_mutex;  // the dispatcher takes one call at a time
  std::string prefix;       // "/t/{token}/"
  std::string origin;       // "http://127.0.0.1:{port}"
  std::string host;         // "127.0.0.1:{port}"
};

void handle(Host& h, int fd) {
  Request r;
  if (!read_request(fd, r)) {
    ::close(fd);
    return;
  }
  std::string path = r.target.substr(0, r.target.find_first_of("?#"));
  if (r.header("Host") != h.host || !path.starts_with(h.prefix)) {
    respond(fd, 404, "text/plain", "not found");
    ::close(fd);
    return;
  }
  std::string rel = url::percent_decode(path.substr(h.prefix.size()));
  if (page_asked_to_navigate(r)) {
    // Also a form sent to the bridge's own address: it never reaches the bridge.
    respond(fd, 204, "text/plain", "");
  } else if (r.method == "POST" && rel == "ipc") {
    shell::CallSite site;
    site.own_origin = r.header("Origin") == h.origin;
    if (auto refused = h.failures.take(r.body)) {
      respond(fd, 200, "application/json", shell::rejected_envelope(*refused));
      ::close(fd);
      return;
    }
    auto ticket = h.holds.take(r.body);
    Waiter w;
    {
      std::lock_guard lock(h.bridge_mutex);
      h.bridge->message(site, r.body, w.reply());
    }
    std::string envelope = w.wait();
    if (ticket) {
      h.holds.ready(*ticket, r.body);
      h.holds.wait_turn(*ticket);
    }
    respond(fd, 200, "application/json", envelope);
  } else if (r.method == "POST" && rel == "__test/folder") {
    h.platform.queue_folder(r.body);
    respond(fd, 200, "application/json", "null");
  } else if (r.method == "POST" && rel == "__test/confirm") {
    h.platform.queue_confirm(r.body == "true");
    respond(fd, 200, "application/json", "null");
  } else if (r.method == "GET" && rel == "__test/log") {
    respond(fd, 200, "application/json", h.platform.log());
  } else if (r.method == "POST" && rel == "__test/hold") {
    auto cmd = json::find_member(r.body, "cmd");
    auto unless = json::find_member(r.body, "unless");
    h.holds.hold(cmd ? json::as_string(*cmd) : std::nullopt,
                 unless ? json::as_string(*unless).value_or("") : std::string());
    respond(fd, 200, "application/json", "null");
  } else if (r.method == "POST" && rel == "__test/fail") {
    auto cmd = json::find_member(r.body, "cmd");
    auto error = json::find_member(r.body, "error");
    auto name = cmd ? json::as_string(*cmd) : std::nullopt;
    auto text = error ? json::as_string(*error) : std::nullopt;
    if (name && text) h.failures.add(*name, *text);
    respond(fd, name && text ? 200 : 400, "application/json", "null");
  } else if (r.method == "POST" && rel == "__test/fail-opener") {
    auto text = json::as_string(r.body);
    if (text) h.platform.queue_opener_failure(*text);
    respond(fd, text ? 200 : 400, "application/json", "null");
  } else if (r.method == "GET" && rel == "__test/held") {
    respond(fd, 200, "application/json", h.holds.held());
  } else if (r.method == "POST" && rel == "__test/release") {
    uint64_t count = 0;
    std::from_chars(r.body.data(), r.body.data() + r.body.size(), count);
    respond(fd, 200, "application/json", std::to_string(h.holds.release(count)));
  } else if (r.method == "GET" || r.method == "HEAD") {
    std::string file = "/" + (rel.empty() ? h.context.main_window().page : rel);
    auto body = h.context.assets->get(file);
    if (!body) {
      respond(fd, 404, "text/plain", "not found");
    } else {
      std::string type(shell::content_type(file));
      std::vector<std::pair<std::string, std::string>> extra;
      if (type.starts_with("text/html")) {
        extra.emplace_back("Content-Security-Policy", shell::page_policy(h.context, file));
        if (top_frame(r)) *body = with_shell_scripts(std::move(*body), *h.context.assets);
      }
      respond(fd, 200, type, r.method == "HEAD" ? std::string_view() : std::string_view(*body), extra);
    }
  } else {
    respond(fd, 400, "text/plain", "bad request");
  }
  ::close(fd);
}

}  // namespace

int main() {
  // SIGTERM and SIGINT end the host from one thread that cleans up.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  char tmpl[] = "/tmp/tavlo-e2e-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::cerr << "test host: no temporary folder\n";
    return 1;
  }
  g_temp = tmpl;

  static Host h;
  h.context = shell::build_context(shell::AssetStore::embedded());
  // No test reaches the internet: every service address points at a closed
  // loopback port.
  app::DispatcherOptions options;
  options.endpoints.eutils_base = "http://127.0.0.1:9/eutils/";
  options.endpoints.doi_resolver_base = "http://127.0.0.1:9/doi/";
  options.endpoints.pubmed_article_base = "http://127.0.0.1:9/pubmed/";
  options.endpoints.europepmc_article_base = "http://127.0.0.1:9/europepmc/";
  options.endpoints.arxiv_query_base = "http://127.0.0.1:9/arxiv";
  options.endpoints.europepmc_search_base = "http://127.0.0.1:9/europepmc-search";
  h.dispatcher = new app::Dispatcher(app::standard_commands(), options);
  auto store = app::open_store(g_temp / "tavlo.db");
  if (!store) {
    std::cerr << "test host: " << store.error() << "\n";
    finish(1);
  }
  h.dispatcher->manage(*store);
  h.bridge = std::make_unique<shell::Bridge>(
      h.context,
      [](std::string_view n, std::string_view a, std::shared_ptr<app::Reply> r) { h.dispatcher->call(n, a, std::move(r)); },
      h.platform);
  // Pieces half as long as the window's, so that the tests' larger
  // libraries cross in several.
  h.bridge->set_piece_length(256 * 1024);

  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 64) != 0) {
    std::cerr << "test host: cannot listen on 127.0.0.1\n";
    finish(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  h.host = "127.0.0.1:" + port;
  h.origin = "http://" + h.host;
  h.prefix = "/t/" + random_token() + "/";

  std::thread([stop] {
    int sig = 0;
    sigwait(&stop, &sig);
    finish(0);
  }).detach();
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    finish(0);
  }).detach();

  std::cout << "listening " << h.origin << h.prefix << std::endl;
  for (;;) {
    int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd] { handle(h, fd); }).detach();
  }
}

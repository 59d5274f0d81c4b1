#pragma once
// The command bridge, apart from any window system: a page's call (a
// command name and its JSON arguments) is checked against the window's
// permissions and goes to the program's dispatcher or to one of the shell's
// own facilities; the answer travels back as one envelope text that the
// page's script turns into a resolved or rejected promise:
//
//   {"ok":true,"value":<the answer's JSON>}   {"ok":false,"error":"<text>"}
//
// An envelope is ASCII: every other character travels as its \u escape.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/reply.h"
#include "shell/config.h"
#include "shell/permissions.h"

namespace tavlo::shell {

// One message from the page: {"cmd": name, "args": value}, with
// "pieces": true when the answer is to be taken in pieces; or the asking
// for one such piece, {"piece": id, "index": k}.
struct PageMessage {
  std::string command;
  std::string args = "{}";  // the JSON text of the arguments
  bool pieces = false;
  std::optional<std::pair<uint64_t, uint64_t>> piece;  // id and index
};
base::Result<PageMessage> parse_page_message(std::string_view text);

std::string resolved_envelope(std::string_view json);
std::string rejected_envelope(std::string_view error);

// A Reply that hands its answer, as an envelope, to `deliver`. Whichever
// thread answers calls `deliver`; a window backend posts from there to its
// own thread.
std::shared_ptr<app::Reply> envelope_reply(std::function<void(std::string envelope)> deliver);

struct FolderOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

// What the window system does for the facilities and plugins. Each call
// answers its reply once, from any thread.
class Platform {
 public:
  virtual ~Platform() = default;
  // The chosen path as a JSON string, or null when the reader cancels.
  virtual void pick_folder(const FolderOptions& options, std::shared_ptr<app::Reply> reply) = 0;
  // Shows the text; answers null without waiting for the box to close.
  virtual void show_message(const std::string& text, std::shared_ptr<app::Reply> reply) = 0;
  // true for OK, false for Cancel.
  virtual void confirm(const std::string& text, std::shared_ptr<app::Reply> reply) = 0;
  // Hands an address (already checked against the scope) to the system:
  // null, or the system's failure.
  virtual void open_url(const std::string& address, std::shared_ptr<app::Reply> reply) = 0;
  virtual std::string window_title() = 0;
  virtual Size window_inner_size() = 0;
  virtual double scale_factor() { return 1.0; }
};

class Bridge {
 public:
  // `dispatch` answers the program's own commands ("Command {name} not
  // found" included).
  using Dispatch = std::function<void(std::string_view name, std::string_view args, std::shared_ptr<app::Reply>)>;

  Bridge(const AppContext& context, Dispatch dispatch, Platform& platform);
  ~Bridge();

  void call(const CallSite& site, std::string_view command, std::string_view args, std::shared_ptr<app::Reply> reply);
  // A whole page message; a malformed one is rejected.
  //
  // A call that asks for its answer in pieces is answered {"id":N,"count":C}
  // once its envelope is ready, and the envelope is kept; each piece is then
  // asked for by its index and answered as the envelope {"ok":true,"value":
  // followed by the piece and "}". The pieces, in order, make the envelope
  // that the call would have had. One web view reply of many megabytes
  // stalls both the window's main loop and the page's thread for hundreds of
  // milliseconds; a piece of half a megabyte costs a few. Only a page of the
  // program's own origin has its answer kept, and only a page of the same
  // window and origin gets the pieces. A kept envelope goes once all its
  // pieces have been taken; after a minute its pieces are no longer given,
  // and it goes with the next envelope kept or piece asked for. At most four
  // are kept.
  void message(const CallSite& site, std::string_view text, std::shared_ptr<app::Reply> reply);

  // The length of a piece (512 KiB unless a test makes it smaller).
  void set_piece_length(size_t length);

  struct Pieces;  // the envelopes kept for their pieces

  // Reads the snapshot now, while the page loads, for the page's first call
  // of a program command: when that call is the snapshot it gets this answer
  // (waiting for it if need be), since no command can have changed the
  // library in between; any other command makes the read go unused.
  void read_snapshot_ahead();

 private:
  struct Ahead;
  void facility(const Grant& grant, std::string_view command, std::string_view args, std::shared_ptr<app::Reply> reply);
  bool answered_ahead(std::string_view command, std::shared_ptr<app::Reply>& reply);

  const AppContext& context_;
  Dispatch dispatch_;
  Platform& platform_;
  std::shared_ptr<Ahead> ahead_;
  std::shared_ptr<Pieces> pieces_;
};

// The version of this shell, as the page may read it.
inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace tavlo::shell

/*
 * Turns address text into a Url that keeps its serialised form in one string, with start and end
 * offsets for each part. parse trims the text, strips tabs and line breaks and repairs invalid
 * UTF-8. The Parser state machine then walks the input once, sometimes stepping back, and fills a
 * Record, which Builder lays out into href_. Hosts go through parse_host: bracketed text becomes
 * IPv6, hosts of other schemes are copied with C0 encoding, and hosts of special schemes are
 * percent-decoded, mapped through ICU when not ASCII, and turned into dotted IPv4 when they end in
 * a number. parse_plain is a shortcut for http and https text that needs no encoding or
 * normalising. The byte sets at the top decide which bytes each part percent-encodes.
 */
#include "url/url.h"

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstring>

#include "base/decimal.h"
#include "base/utf8.h"

namespace tavlo::url {

namespace {

// ---------------------------------------------------------------- byte sets

// A set of ASCII bytes; every byte from 0x80 up is always in the set, since
// percent-encoding encodes all non-ASCII bytes.
struct ByteSet {
  // Indexed by the byte value; true means the byte is percent-encoded, or forbidden for the host
  // sets.
  std::array<bool, 256> in{};
  constexpr bool has(unsigned char c) const { return in[c]; }
};

// Marks the C0 controls 0x00 to 0x1F and every byte from 0x7F up; each encode set below is built
// on this one.
constexpr ByteSet make_c0() {
  ByteSet s;
  for (int c = 0; c < 0x20; ++c) s.in[c] = true;
  for (int c = 0x7F; c < 256; ++c) s.in[c] = true;
  return s;
}
// Returns a copy of `s` with each byte of the NUL-terminated `extra` added, so each chained set
// contains the one it is built from: kUserinfo contains kPath, which contains kQuery, which
// contains kC0.
constexpr ByteSet with(ByteSet s, const char* extra) {
  for (; *extra; ++extra) s.in[static_cast<unsigned char>(*extra)] = true;
  return s;
}

constexpr ByteSet kC0 = make_c0();
constexpr ByteSet kFragment = with(kC0, " \"<>`");
constexpr ByteSet kQuery = with(kC0, " \"#<>");
// Used in the Query state when the scheme is special; other schemes get kQuery, which leaves "'"
// as it is.
constexpr ByteSet kSpecialQuery = with(kQuery, "'");
constexpr ByteSet kPath = with(kQuery, "?^`{}");
constexpr ByteSet kUserinfo = with(kPath, "/:;=@[\\]^|");
// Every byte except ASCII letters, digits and "*-._". form_encode turns a space into "+" before
// this set is consulted.
constexpr ByteSet kForm = [] {
  ByteSet s;
  for (int c = 0; c < 256; ++c) s.in[c] = true;
  for (int c = '0'; c <= '9'; ++c) s.in[c] = false;
  for (int c = 'a'; c <= 'z'; ++c) s.in[c] = false;
  for (int c = 'A'; c <= 'Z'; ++c) s.in[c] = false;
  for (const char* p = "*-._"; *p; ++p) s.in[static_cast<unsigned char>(*p)] = false;
  return s;
}();

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the byte as "%" and two upper-case hex digits when it is in the set. For example 0x20
// gives "%20": 0x20 >> 4 is 2 and 0x20 & 15 is 0.
inline void encode_byte(std::string& out, unsigned char c, const ByteSet& set) {
  if (set.has(c)) {
    char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(e, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends runs of unencoded bytes in one call rather than byte by byte; `run` is where the pending
// run starts. With kFragment, "a b" appends "a", then "%20", sets run to 2, and the final append
// adds "b".
inline void encode_into(std::string& out, std::string_view s, const ByteSet& set) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (set.has(c)) {
      out.append(s.data() + run, i - run);
      char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(e, 3);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects is_hex(c); any other byte falls through to the last line and gives a meaningless value.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---------------------------------------------------------------- schemes

enum class Scheme : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

// Switches on the length first, so each input is compared with at most two names. Expects the
// scheme lower-cased, as the Scheme state writes it. Anything unknown is Other, which makes
// Record::special false.
Scheme classify(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws" ? Scheme::Ws : Scheme::Other;
    case 3:
      if (s == "wss") return Scheme::Wss;
      if (s == "ftp") return Scheme::Ftp;
      return Scheme::Other;
    case 4:
      if (s == "http") return Scheme::Http;
      if (s == "file") return Scheme::File;
      return Scheme::Other;
    case 5: return s == "https" ? Scheme::Https : Scheme::Other;
    default: return Scheme::Other;
  }
}

// The value -1 for file and Other never equals a parsed port, so those schemes keep any port they
// are given.
int default_port(Scheme s) {
  switch (s) {
    case Scheme::Http:
    case Scheme::Ws: return 80;
    case Scheme::Https:
    case Scheme::Wss: return 443;
    case Scheme::Ftp: return 21;
    default: return -1;
  }
}

// ---------------------------------------------------------------- hosts

// The forbidden host code points, and the forbidden domain code points
// (those, the C0 controls, "%" and DEL).
constexpr ByteSet kForbiddenHost = [] {
  // Not built from kC0, so bytes from 0x80 up are left out; parse_host therefore also checks that
  // a byte is below 0x80.
  ByteSet s;
  for (const char* p = " #/:<>?@[\\]^|"; *p; ++p) s.in[static_cast<unsigned char>(*p)] = true;
  s.in[0] = s.in['\t'] = s.in['\n'] = s.in['\r'] = true;
  return s;
}();
constexpr ByteSet kForbiddenDomain = [] {
  ByteSet s = kForbiddenHost;
  for (int c = 0; c < 0x20; ++c) s.in[c] = true;
  s.in['%'] = s.in[0x7F] = true;
  return s;
}();

// Lower-case hex without leading zeros, for example 0x0db8 gives "db8". Eight bytes hold every
// 32-bit unsigned value.
std::string hex16(unsigned v) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, r.ptr);
}

using base::append_decimal;

// Takes the text between the brackets and fills eight 16-bit pieces. `compress` is the piece index
// where "::" stood. On success, `out` holds the bracketed, compressed form.
bool parse_ipv6(std::string_view in, std::string& out) {
  std::array<unsigned, 8> a{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  // Yields -1 past the end, so every test below stops at the end of the text without a separate
  // bounds check.
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading colon is accepted only as "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    // This colon is the second half of "::"; a second "::" in the text fails.
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits per piece. A fifth digit is neither ".", ":" nor the end, so
    // the final else rejects it.
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A dot after the digits means the rest is an embedded IPv4 address: the digits are read again
    // as decimal. It fills two pieces, so it must start at piece 6 or earlier.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<size_t>(length);
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return false;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int n = at(p) - '0';
          // A leading zero followed by more digits fails, for example "01".
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return false;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return false;
          ++p;
        }
        a[static_cast<size_t>(piece)] = a[static_cast<size_t>(piece)] * 0x100 + static_cast<unsigned>(v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      // A single colon separates pieces; a colon that ends the text fails.
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    a[static_cast<size_t>(piece)] = value;
    ++piece;
  }
  // Moves the pieces after the "::" to the end and leaves zeros in the gap. For "::1": piece and
  // compress are 1, a[1] is 1 and piece becomes 2, so there is one swap, of a[7] with a[1], and
  // only a[7] holds 1.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<size_t>(piece)], a[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string text(1, '[');
  // After "::" is written, `ignore0` skips the rest of the zero run. At piece 0 both colons are
  // written; otherwise the piece before has already written one. For example 1,0,0,2,... gives
  // "1:" then ":" then "2", that is "1::2".
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      text += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    text += hex16(a[static_cast<size_t>(i)]);
    if (i != 7) text += ':';
  }
  text += ']';
  out = std::move(text);
  return true;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values past 2^32
// are clamped (they fail later either way). False when not a number.
bool ipv4_number(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char c : s) {
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      d = hex_value(c);
    } else {
      if (!is_digit(c)) return false;
      d = c - '0';
      if (d >= radix) return false;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > (1ull << 40)) value = 1ull << 40;
  }
  return true;
}

// Ignores one trailing dot. The last label counts as a number when it is all digits or a valid
// ipv4_number such as "0x1f"; "com" does not count.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
  }
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  std::uint64_t v;
  return ipv4_number(last, v);
}

// Parses a domain that ends in a number as IPv4; false when it is not one.
bool parse_ipv4(std::string_view s, std::string& out) {
  std::array<std::uint64_t, 4> n{};
  size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // A fifth part fails. An empty part, as in "1..2", also fails, because ipv4_number rejects
    // empty text.
    if (count == 4) return false;
    if (!ipv4_number(part, n[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (n[i] > 255) return false;
  std::uint64_t last = n[count - 1];
  if (last >= (1ull << (8 * (5 - count)))) return false;
  std::uint64_t v = last;
  for (size_t i = 0; i + 1 < count; ++i) v += n[i] << (8 * (3 - i));
  out.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (v >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return true;
}

// Opened once, on the first call, by the static's initialiser and kept for the rest of the
// process. When opening fails it stays nullptr, and every non-ASCII special host is then rejected.
const UIDNA* uts46() {
  // Non-transitional processing with the Bidi and ContextJ checks and without
  // the STD3 rules, as browsers use for hosts.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return U_FAILURE(err) ? nullptr : p;
  }();
  return idna;
}

// Hyphen placement and DNS lengths are not checked for URL hosts.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII through ICU; false on failure, else the errors ICU saw.
bool icu_to_ascii(std::string_view domain, std::string& out, uint32_t& errors) {
  const UIDNA* idna = uts46();
  if (!idna) return false;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  out.resize(domain.size() * 4 + 64);
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.resize(static_cast<size_t>(n));
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &err);
  }
  if (U_FAILURE(err)) return false;
  out.resize(static_cast<size_t>(n));
  errors = info.errors & ~kIgnoredIdnaErrors;
  return true;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void ascii_lower_into(std::string& out, std::string_view s) {
  for (char c : s) out += lower(c);
}

// An ASCII domain is only lower-cased. Any other domain fails on an ICU failure or on any reported
// error outside kIgnoredIdnaErrors.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  // An ASCII domain is only lower-cased: the mapping changes nothing else in
  // ASCII, and browsers keep "xn--" labels as written even when their
  // Punycode does not decode to a valid label.
  if (is_ascii(domain)) {
    out.clear();
    ascii_lower_into(out, domain);
    return true;
  }
  uint32_t errors = 0;
  return icu_to_ascii(domain, out, errors) && errors == 0;
}

// `special` picks the domain route; otherwise the host is opaque. Text that starts with "[" must
// end with "]": "[" alone fails, and "[]" passes empty text to parse_ipv6, which fails with fewer
// than eight pieces.
bool parse_host(std::string_view in, bool special, std::string& out) {
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']') return false;
    return parse_ipv6(in.substr(1, in.size() - 2), out);
  }
  // An opaque host fails on any forbidden ASCII byte; everything else is kept, with C0 encoding
  // and no lower-casing.
  if (!special) {
    for (char c : in)
      if (kForbiddenHost.has(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) return false;
    out.clear();
    encode_into(out, in, kC0);
    return true;
  }
  std::string decoded;
  std::string_view domain = in;
  // Decodes only when a "%" is present. Decoded bytes that are not valid UTF-8 get replacement
  // characters before the domain mapping.
  if (in.find('%') != std::string_view::npos) {
    decoded = percent_decode(in);
    if (!base::is_valid_utf8(decoded)) decoded = base::lossy_utf8(decoded);
    domain = decoded;
  }
  std::string ascii;
  if (!domain_to_ascii(domain, ascii)) return false;
  // Fails when nothing is left after the mapping.
  if (ascii.empty()) return false;
  for (char c : ascii)
    if (kForbiddenDomain.has(static_cast<unsigned char>(c))) return false;
  if (ends_in_number(ascii)) return parse_ipv4(ascii, out);
  out = std::move(ascii);
  return true;
}

// ---------------------------------------------------------------- records

struct Record {
  std::string scheme;
  Scheme kind = Scheme::Other;
  std::string username, password;
  bool has_host = false;
  std::string host;
  int port = -1;
  bool opaque = false;
  std::string path;  // "" (no segments) or "/seg/seg"; the opaque path as is
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // True for every scheme that classify knows, file included.
  bool special() const { return kind != Scheme::Other; }
};

// "C:" or "C|"; only the first is normalised.
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

// A drive letter followed by the end or by one of "/", "\\", "?" or "#"; "C:x" does not count.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The first path segment ("" for no segments).
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? path.npos : next - 1);
}

// Cuts the path at its last "/": "/a/b" becomes "/a", "/a" becomes "", and "" stays as it is. A
// file path that is only a normalised drive letter, such as "/C:", is kept, so ".." cannot climb
// above the drive.
void shorten(Record& r) {
  if (r.kind == Scheme::File && !r.path.empty() && r.path.find('/', 1) == std::string::npos &&
      is_normalized_drive_letter(first_segment(r.path)))
    return;
  size_t last = r.path.rfind('/');
  if (last != std::string::npos) r.path.resize(last);
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: {
      // ".%2e" or "%2e."
      auto pct = [](std::string_view t) { return t[0] == '%' && t[1] == '2' && (t[2] == 'e' || t[2] == 'E'); };
      return (s[0] == '.' && pct(s.substr(1))) || (pct(s) && s[3] == '.');
    }
    case 6: {
      auto pct = [](std::string_view t) { return t[0] == '%' && t[1] == '2' && (t[2] == 'e' || t[2] == 'E'); };
      return pct(s) && pct(s.substr(3));
    }
    default: return false;
  }
}

// One state per step of the parse; `run` switches on it at each input position.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

// Assembles a Url from a parsed record (a friend of Url).
class Builder {
 public:
  static Url build(const Record& r) {
    Url u;
    std::string& h = u.href_;
    h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() +
              r.query.size() + r.fragment.size() + 16);
    h = r.scheme;
    u.scheme_end_ = static_cast<std::uint32_t>(h.size());
    h += ':';
    u.special_ = r.special();
    u.has_host_ = r.has_host;
    auto pos = [&] { return static_cast<std::uint32_t>(h.size()); };
    if (r.has_host) {
      h += "//";
      u.user_start_ = pos();
      h += r.username;
      u.user_end_ = pos();
      // Without a password both password offsets sit at the same point and no ":" is written, so
      // "u:@h" comes back as "u@h".
      u.pass_start_ = u.pass_end_ = pos();
      if (!r.password.empty()) {
        h += ':';
        u.pass_start_ = pos();
        h += r.password;
        u.pass_end_ = pos();
      }
      if (!r.username.empty() || !r.password.empty()) h += '@';
      u.host_start_ = pos();
      h += r.host;
      u.host_end_ = pos();
      // A port of -1, meaning none or the default, is not written.
      if (r.port >= 0) {
        h += ':';
        append_decimal(h, static_cast<std::uint64_t>(r.port));
      }
    } else {
      // Without a host, every authority offset sits where the path starts.
      u.user_start_ = u.user_end_ = u.pass_start_ = u.pass_end_ = u.host_start_ = u.host_end_ = pos();
      // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
      if (!r.opaque && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
    }
    u.port_ = r.port;
    u.opaque_path_ = r.opaque;
    // Taken after any "/." above, so the path's offsets leave it out.
    u.path_start_ = pos();
    h += r.path;
    u.path_end_ = pos();
    if (r.has_query) {
      // query_start_ points at the "?", and fragment_start_ below points at the "#"; the fragment
      // has no end offset and runs to the end of href_.
      u.query_start_ = pos();
      h += '?';
      h += r.query;
      u.query_end_ = pos();
    }
    if (r.has_fragment) {
      u.fragment_start_ = pos();
      h += '#';
      h += r.fragment;
    }
    return u;
  }

  // For parse_plain: the parts of `head` before its path (an address with a
  // host), then `path` and `query`, which need no encoding.
  static Url with_path(const Url& head, std::string_view path, std::optional<std::string_view> query) {
    Url u;
    std::string& h = u.href_;
    h.reserve(head.path_start_ + path.size() + (query ? query->size() + 1 : 0));
    h.assign(head.href_, 0, head.path_start_);
    u.scheme_end_ = head.scheme_end_;
    u.user_start_ = head.user_start_, u.user_end_ = head.user_end_;
    u.pass_start_ = head.pass_start_, u.pass_end_ = head.pass_end_;
    u.host_start_ = head.host_start_, u.host_end_ = head.host_end_;
    u.port_ = head.port_;
    u.has_host_ = head.has_host_;
    u.special_ = head.special_;
    u.path_start_ = head.path_start_;
    h += path;
    u.path_end_ = static_cast<std::uint32_t>(h.size());
    if (query) {
      u.query_start_ = u.path_end_;
      h += '?';
      h += *query;
      u.query_end_ = static_cast<std::uint32_t>(h.size());
    }
    return u;
  }
  // "scheme://host" with the path "/" and neither port nor user.
  static Url bare(std::string_view scheme, std::string_view host) {
    Url u;
    std::string& h = u.href_;
    h.reserve(scheme.size() + host.size() + 4);
    h.append(scheme).append("://");
    u.scheme_end_ = static_cast<std::uint32_t>(scheme.size());
    u.user_start_ = u.user_end_ = u.pass_start_ = u.pass_end_ = u.host_start_ = static_cast<std::uint32_t>(h.size());
    h += host;
    u.host_end_ = u.path_start_ = static_cast<std::uint32_t>(h.size());
    h += '/';
    u.path_end_ = static_cast<std::uint32_t>(h.size());
    u.has_host_ = u.special_ = true;
    return u;
  }
};

namespace {

// `base` may be null. The copy_ methods read the base through its accessors, so its parts arrive
// already encoded.
struct Parser {
  const Url* base;
  Record r;

  // Base parts, read from its serialised form.
  void copy_authority() {
    r.username = base->username();
    r.password = base->password();
    r.has_host = base->has_host();
    r.host = base->host();
    // A base without a port gives -1.
    r.port = base->port() ? int(*base->port()) : -1;
  }
  void copy_path() {
    r.opaque = base->has_opaque_path();
    r.path = base->path();
  }
  void copy_query() {
    auto q = base->query();
    r.has_query = q.has_value();
    r.query = q ? std::string(*q) : std::string();
  }

  // Returns false on failure and true with `r` filled. `buffer` holds the pending scheme,
  // authority, host, port or path segment. `at_sign` records an "@" seen, `password_token` a ":"
  // seen in the user information, and `inside_brackets` keeps a ":" inside an IPv6 host from
  // starting the port.
  bool run(std::string_view in) {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign = false, inside_brackets = false, password_token = false;
    const size_t n = in.size();
    // `p` may step back past the start (to -1) before the loop's increment.
    for (std::ptrdiff_t p = 0;; ++p) {
      // At the end `c` is NUL; each state tests `eof` before it compares `c`.
      const bool eof = static_cast<size_t>(p) >= n;
      const char c = eof ? '\0' : in[static_cast<size_t>(p)];
      // Looks at the next byte without consuming it.
      auto remaining_starts = [&](char x) { return static_cast<size_t>(p) + 1 < n && in[static_cast<size_t>(p) + 1] == x; };
      switch (state) {
        case State::SchemeStart:
          if (!eof && is_alpha(c)) {
            buffer += lower(c);
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            // Stepping back lets the next state read the same byte again, since the loop
            // increments `p`.
            --p;
          }
          break;

        case State::Scheme:
          if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
            buffer += lower(c);
          } else if (!eof && c == ':') {
            r.scheme = std::move(buffer);
            buffer.clear();
            r.kind = classify(r.scheme);
            if (r.kind == Scheme::File) {
              state = State::File;
            } else if (r.special() && base && base->scheme() == r.scheme) {
              state = State::SpecialRelativeOrAuthority;
            } else if (r.special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (remaining_starts('/')) {
              state = State::PathOrAuthority;
              ++p;
            } else {
              // Without a slash the rest is an opaque path, as in "mailto:x".
              r.opaque = true;
              r.path.clear();
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // Starts over from the first byte without a scheme, for text such as "foo" with no
            // colon; the loop's increment makes `p` 0.
            p = -1;
          }
          break;

        case State::NoScheme:
          // Fails without a base. A base with an opaque path takes only "#fragment" text.
          if (!base || (base->has_opaque_path() && (eof || c != '#'))) return false;
          if (base->has_opaque_path() && c == '#') {
            r.scheme = base->scheme();
            r.kind = classify(r.scheme);
            copy_path();
            copy_query();
            r.has_fragment = true;
            r.fragment.clear();
            state = State::Fragment;
          } else if (base->scheme() != "file") {
            state = State::Relative;
            --p;
          } else {
            state = State::File;
            --p;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          if (!eof && c == '/' && remaining_starts('/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::Relative;
            --p;
          }
          break;

        case State::PathOrAuthority:
          if (!eof && c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::Relative:
          // Takes the scheme from the base. Otherwise it starts from the base's authority, path
          // and query: "?" replaces the query, "#" keeps it and adds a fragment, and any other
          // byte drops the query and the last segment before the path is read. Empty input ends
          // here and gives the base without its fragment.
          r.scheme = base->scheme();
          r.kind = classify(r.scheme);
          if (!eof && c == '/') {
            state = State::RelativeSlash;
          } else if (r.special() && !eof && c == '\\') {
            state = State::RelativeSlash;
          } else {
            copy_authority();
            copy_path();
            copy_query();
            if (!eof && c == '?') {
              r.has_query = true;
              r.query.clear();
              state = State::Query;
            } else if (!eof && c == '#') {
              r.has_fragment = true;
              r.fragment.clear();
              state = State::Fragment;
            } else if (!eof) {
              r.has_query = false;
              r.query.clear();
              shorten(r);
              state = State::Path;
              --p;
            }
          }
          break;

        // "//" leads to an authority, while "/x" keeps the base's authority and starts a new path.
        case State::RelativeSlash:
          if (r.special() && !eof && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (!eof && c == '/') {
            state = State::Authority;
          } else {
            copy_authority();
            state = State::Path;
            --p;
          }
          break;

        // Tolerates missing slashes, so "http:example.com" reads the authority from "e".
        case State::SpecialAuthoritySlashes:
          if (!eof && c == '/' && remaining_starts('/')) {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::SpecialAuthorityIgnoreSlashes;
            --p;
          }
          break;

        // Skips any number of "/" and "\\" before the authority.
        case State::SpecialAuthorityIgnoreSlashes:
          if (eof || (c != '/' && c != '\\')) {
            state = State::Authority;
            --p;
          }
          break;

        // On "@" the buffer holds user information. An earlier "@" becomes "%40", so "a@b@h" gives
        // the user "a%40b". The first ":" splits user from password, and any later ":" is encoded
        // in the password.
        case State::Authority:
          if (!eof && c == '@') {
            if (at_sign) buffer.insert(0, "%40");
            at_sign = true;
            for (char b : buffer) {
              if (b == ':' && !password_token) {
                password_token = true;
                continue;
              }
              encode_byte(password_token ? r.password : r.username, static_cast<unsigned char>(b), kUserinfo);
            }
            buffer.clear();
          } else if (eof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
            // An "@" with nothing after it, as in "u@/", fails.
            if (at_sign && buffer.empty()) return false;
            // Steps back over the buffer and one more byte, so that Host reads the text after the
            // last "@". In "a:b@h/", at the "/" (index 5) the buffer is "h": p becomes 3, and the
            // increment lands on "h" at 4.
            p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += c;
          }
          break;

        // A ":" outside brackets ends the host and starts the port; an empty host before the port
        // fails. At the end of the host, only a special scheme rejects an empty one.
        case State::Host:
          if (!eof && c == ':' && !inside_brackets) {
            if (buffer.empty()) return false;
            if (!parse_host(buffer, r.special(), r.host)) return false;
            r.has_host = true;
            buffer.clear();
            state = State::Port;
          } else if (eof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
            --p;
            if (r.special() && buffer.empty()) return false;
            if (!parse_host(buffer, r.special(), r.host)) return false;
            r.has_host = true;
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += c;
          }
          break;

        case State::Port:
          if (!eof && is_digit(c)) {
            buffer += c;
          } else if (eof || c == '/' || c == '?' || c == '#' || (r.special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                if (port > 65535) return false;
              }
              r.port = static_cast<int>(port) == default_port(r.kind) ? -1 : static_cast<int>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p;
          } else {
            return false;
          }
          break;

        // The host is empty unless a file base supplies one. Against a file base, text starting
        // with a drive letter replaces the base's path instead of shortening it.
        case State::File:
          r.scheme = "file";
          r.kind = Scheme::File;
          r.has_host = true;
          r.host.clear();
          if (!eof && (c == '/' || c == '\\')) {
            state = State::FileSlash;
          } else if (base && base->scheme() == "file") {
            r.has_host = base->has_host();
            r.host = base->host();
            copy_path();
            copy_query();
            if (!eof && c == '?') {
              r.has_query = true;
              r.query.clear();
              state = State::Query;
            } else if (!eof && c == '#') {
              r.has_fragment = true;
              r.fragment.clear();
              state = State::Fragment;
            } else if (!eof) {
              r.has_query = false;
              r.query.clear();
              if (!starts_with_drive_letter(in.substr(static_cast<size_t>(p)))) shorten(r);
              else r.path.clear();
              state = State::Path;
              --p;
            }
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::FileSlash:
          if (!eof && (c == '/' || c == '\\')) {
            state = State::FileHost;
          } else {
            if (base && base->scheme() == "file") {
              r.has_host = base->has_host();
              r.host = base->host();
              std::string_view first = first_segment(base->path());
              if (!starts_with_drive_letter(in.substr(static_cast<size_t>(p))) && !base->path().empty() &&
                  is_normalized_drive_letter(first)) {
                r.path += '/';
                r.path += first;
              }
            }
            state = State::Path;
            --p;
          }
          break;

        // The host "localhost" becomes the empty host. A drive letter in the host position stays
        // in the buffer, and the Path state writes it as the first segment.
        case State::FileHost:
          if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (is_drive_letter(buffer)) {
              // "file://C:/x": the drive letter is the path's start, not a host.
              state = State::Path;
            } else if (buffer.empty()) {
              r.has_host = true;
              r.host.clear();
              state = State::PathStart;
            } else {
              if (!parse_host(buffer, true, r.host)) return false;
              if (r.host == "localhost") r.host.clear();
              r.has_host = true;
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += c;
          }
          break;

        // A special scheme swallows one slash here. Another scheme starts the query or fragment at
        // once, and at the end it gets no path.
        case State::PathStart:
          if (r.special()) {
            state = State::Path;
            if (eof || (c != '/' && c != '\\')) --p;
          } else if (!eof && c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (!eof && c == '#') {
            r.has_fragment = true;
            r.fragment.clear();
            state = State::Fragment;
          } else if (!eof) {
            state = State::Path;
            if (c != '/') --p;
          }
          break;

        // A segment ends at "/" (or "\\" for special schemes), "?", "#" or the end. ".." drops the
        // last segment, and when it ends the path a "/" follows, so "/a/b/.." gives "/a/". A "."
        // in the middle is dropped and a "." at the end leaves "/". "C|" becomes "C:" only as the
        // first segment of a file path.
        case State::Path:
          if (eof || c == '/' || (r.special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = !eof && (c == '/' || (r.special() && c == '\\'));
            if (is_double_dot(buffer)) {
              shorten(r);
              if (!slash) r.path += '/';
            } else if (is_single_dot(buffer) && !slash) {
              r.path += '/';
            } else if (!is_single_dot(buffer)) {
              if (r.kind == Scheme::File && r.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
              r.path += '/';
              r.path += buffer;
            }
            buffer.clear();
            if (!eof && c == '?') {
              r.has_query = true;
              r.query.clear();
              state = State::Query;
            } else if (!eof && c == '#') {
              r.has_fragment = true;
              r.fragment.clear();
              state = State::Fragment;
            }
          } else {
            // "%" is not in kPath, so "%2e" reaches the dot-segment tests as written.
            encode_byte(buffer, static_cast<unsigned char>(c), kPath);
          }
          break;

        // Bytes are copied with only C0 encoding; no segment is removed.
        case State::OpaquePath:
          if (!eof && c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (!eof && c == '#') {
            r.has_fragment = true;
            r.fragment.clear();
            state = State::Fragment;
          } else if (!eof && c == ' ' && static_cast<size_t>(p) + 1 < n &&
                     (in[static_cast<size_t>(p) + 1] == '?' || in[static_cast<size_t>(p) + 1] == '#')) {
            // A space right before the query or fragment would be lost when
            // the address is read again, so it is escaped.
            r.path += "%20";
          } else if (!eof) {
            encode_byte(r.path, static_cast<unsigned char>(c), kC0);
          }
          break;

        // Moves `p` to the end or to the "#", after which the loop's increment starts the fragment
        // just after the "#".
        case State::Query: {
          // Runs to the end or the "#" in one go.
          size_t start = static_cast<size_t>(p);
          size_t end = start < n ? in.find('#', start) : std::string_view::npos;
          if (end == std::string_view::npos) end = n;
          encode_into(r.query, in.substr(start, end - start), r.special() ? kSpecialQuery : kQuery);
          if (end < n) {
            r.has_fragment = true;
            r.fragment.clear();
            state = State::Fragment;
          }
          p = static_cast<std::ptrdiff_t>(end);
          if (end >= n) return true;
          break;
        }

        case State::Fragment: {
          size_t start = static_cast<size_t>(p);
          if (start < n) encode_into(r.fragment, in.substr(start), kFragment);
          return true;
        }
      }
      // A state that stepped back at the end runs again; the loop ends only when the end was
      // reached and not stepped back from.
      if (eof && p >= static_cast<std::ptrdiff_t>(n)) return true;
    }
  }
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// Removes leading and trailing bytes up to 0x20, then every tab, LF and CR anywhere. The UTF-8
// check runs only when a byte from 0x80 up is present. `base` may be null.
std::optional<Url> parse(std::string_view input, const Url* base) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(input.size());
    for (char c : input)
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    input = cleaned;
  }
  std::string repaired;
  for (char c : input) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!base::is_valid_utf8(input)) {
        repaired = base::lossy_utf8(input);
        input = repaired;
      }
      break;
    }
  }
  Parser parser{base, {}};
  if (!parser.run(input)) return std::nullopt;
  return Builder::build(parser.r);
}

namespace {

// Bytes that a path (of an http or https address) does not keep as they
// are: those encoded, and those some step reads apart ("\\" is a slash
// there, "%" may spell a dot segment). A query keeps all but those encoded.
constexpr ByteSet kNotPlainPath = with(kPath, "\\%");

// True when no byte of `s` is in `refused`.
bool plain_in(std::string_view s, const ByteSet& refused) {
  for (char c : s)
    if (refused.has(static_cast<unsigned char>(c))) return false;
  return true;
}

// A host that the host parser would only copy: lower-case ASCII labels of
// letters, digits and "-", none empty, the last starting neither with a
// digit nor with "0x" (either could make it an IPv4 address).
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  size_t label = 0;
  // Treats the end as a ".", so an empty label anywhere, a trailing dot included, fails.
  // Upper-case letters fail because the host parser would lower them.
  for (size_t i = 0; i <= host.size(); ++i) {
    const char c = i < host.size() ? host[i] : '.';
    if (c == '.') {
      if (i == label) return false;
      label = i + 1;
    } else if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-')) {
      return false;
    }
  }
  // When there is no ".", npos + 1 wraps to 0 and the whole host is the last label.
  std::string_view last = host.substr(host.rfind('.') + 1);
  return !is_digit(last[0]) && !last.starts_with("0x");
}

}  // namespace

// Builds the Url directly only when the full parse would leave the text unchanged. nullopt means
// only that the shortcut does not apply. Since "#" is in both refused sets, no text with a
// fragment is taken.
std::optional<Url> parse_plain(std::string_view input, const Url& base) {
  const size_t q = input.find('?');
  std::string_view path = input.substr(0, q);
  std::optional<std::string_view> query;
  if (q != std::string_view::npos) query = input.substr(q + 1);
  if (!plain_in(path, kNotPlainPath) || (query && !plain_in(*query, kSpecialQuery))) return std::nullopt;
  // A "." or ".." segment is taken out by the parser.
  if (path.starts_with('.') || path.find("/.") != std::string_view::npos) return std::nullopt;

  for (std::string_view scheme : {"http", "https"}) {
    if (!path.starts_with(scheme) || path.substr(scheme.size(), 3) != "://") continue;
    std::string_view rest = path.substr(scheme.size() + 3);
    const size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!plain_host(host)) return std::nullopt;
    Url head = Builder::bare(scheme, host);
    if (slash == std::string_view::npos && !query) return head;
    return Builder::with_path(head, slash == std::string_view::npos ? "/" : rest.substr(slash), query);
  }

  // Relative text needs an http or https base.
  if (base.scheme() != "http" && base.scheme() != "https") return std::nullopt;
  // A ":" before the first "/" may end a scheme; "//" starts a host.
  if (path.empty() || path.substr(0, path.find('/')).find(':') != std::string_view::npos || path.starts_with("//"))
    return std::nullopt;
  if (path.starts_with('/')) return Builder::with_path(base, path, query);
  // Relative to the base's folder: its path up to the last "/".
  std::string_view folder = base.path().substr(0, base.path().rfind('/') + 1);
  std::string joined;
  joined.reserve(folder.size() + path.size());
  joined.append(folder).append(path);
  return Builder::with_path(base, joined, query);
}

std::string Url::origin() const {
  Scheme k = classify(scheme());
  switch (k) {
    case Scheme::Http:
    case Scheme::Https:
    case Scheme::Ws:
    case Scheme::Wss:
    case Scheme::Ftp: {
      std::string o(scheme());
      o += "://";
      o += host();
      if (port_ >= 0) {
        o += ':';
        append_decimal(o, static_cast<std::uint64_t>(port_));
      }
      return o;
    }
    case Scheme::Other:
      if (scheme() == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
      }
      return "null";
    default: return "null";
  }
}

// A space becomes "+", and every other byte outside letters, digits and "*-._" is percent-encoded:
// "a b&c" gives "a+b%26c".
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    if (c == ' ') out += '+';
    else encode_byte(out, static_cast<unsigned char>(c), kForm);
  }
  return out;
}

// Decodes "%" followed by two hex digits; any other "%" is copied as it is, so "%zz" stays "%zz".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at "&", skips empty parts and splits each part at its first "=". "+" becomes a space
// before percent-decoding, so "%2B" still gives "+". For example "a=1&&b" gives ("a", "1") and
// ("b", ""). The loop test `start <= size` lets the last part, after the final "&", be read.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view form) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    std::string bytes = percent_decode(plus);
    return base::is_valid_utf8(bytes) ? bytes : base::lossy_utf8(bytes);
  };
  size_t start = 0;
  while (start <= form.size()) {
    size_t amp = form.find('&', start);
    if (amp == std::string_view::npos) amp = form.size();
    std::string_view seq = form.substr(start, amp - start);
    if (!seq.empty()) {
      size_t eq = seq.find('=');
      std::string_view name = eq == std::string_view::npos ? seq : seq.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : seq.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace tavlo::url

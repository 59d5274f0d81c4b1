#include "html/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "html/inline_text.h"

namespace tavlo::html {
namespace {

using base::decode_utf8;
using base::is_white_space;

// White_Space test of the character at `pos`, moving `pos` past it.
bool white_at(std::string_view s, size_t& pos) {
  unsigned char b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  return is_white_space(decode_utf8(s, pos));
}

struct Named {
  std::string_view name;  // between "&" and ";"
  std::string_view text;
};

// Rows after "&amp;" of the reference table. None of them produces an "&",
// and references cannot overlap, so one left-to-right pass over them gives
// what applying them row by row gives.
constexpr std::array<Named, 30> kNamed = {{
    {"lt", "<"},           {"gt", ">"},           {"quot", "\""},        {"apos", "'"},
    {"nbsp", " "},         {"hellip", "\u2026"},  {"mdash", "\u2014"},   {"ndash", "\u2013"},
    {"lsquo", "\u2018"},   {"rsquo", "\u2019"},   {"ldquo", "\u201C"},   {"rdquo", "\u201D"},
    {"bull", "\u2022"},    {"middot", "\u00B7"},  {"copy", "\u00A9"},    {"reg", "\u00AE"},
    {"trade", "\u2122"},   {"euro", "\u20AC"},    {"pound", "\u00A3"},   {"deg", "\u00B0"},
    {"aring", "\u00E5"},   {"Aring", "\u00C5"},   {"aelig", "\u00E6"},   {"AElig", "\u00C6"},
    {"oslash", "\u00F8"},  {"Oslash", "\u00D8"},  {"eacute", "\u00E9"},  {"uuml", "\u00FC"},
    {"ouml", "\u00F6"},    {"auml", "\u00E4"},
}};

std::string replace_amp(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t at; (at = s.find("&amp;", i)) != std::string_view::npos; i = at + 5) {
    out.append(s.substr(i, at - i));
    out.push_back('&');
  }
  out.append(s.substr(i));
  return out;
}

std::string replace_named(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, copied = 0;
  while ((i = s.find('&', i)) != std::string_view::npos) {
    std::string_view rest = s.substr(i + 1);
    const Named* hit = nullptr;
    for (const Named& n : kNamed) {
      if (rest.size() > n.name.size() && rest[n.name.size()] == ';' && rest.substr(0, n.name.size()) == n.name) {
        hit = &n;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    out.append(s.substr(copied, i - copied));
    out.append(hit->text);
    i += hit->name.size() + 2;
    copied = i;
  }
  out.append(s.substr(copied));
  return out;
}

// The value of a numeric reference's digits, when it is a scalar value.
std::optional<char32_t> numeric_value(std::string_view digits) {
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;  // must fit 32 bits
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::string replace_numeric(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, copied = 0;
  size_t next_semi = 0;  // cached position of the next ";" (npos: none left)
  while ((i = s.find("&#", i)) != std::string_view::npos) {
    if (next_semi != std::string_view::npos && next_semi < i + 2) next_semi = s.find(';', i + 2);
    if (next_semi == std::string_view::npos) break;
    auto v = numeric_value(s.substr(i + 2, next_semi - i - 2));
    if (!v) {
      ++i;  // keep the "&" and go on with the "#"
      continue;
    }
    out.append(s.substr(copied, i - copied));
    base::append_utf8(out, *v);
    i = next_semi + 1;
    copied = i;
  }
  out.append(s.substr(copied));
  return out;
}

// Appends the words of `line` to `out`, joined by spaces; false when it has none.
bool append_collapsed(std::string_view line, std::string& out, bool separate_line) {
  bool any = false;
  size_t pos = 0, n = line.size();
  while (pos < n) {
    size_t start = pos;
    if (white_at(line, pos)) continue;
    size_t end = pos;
    while (pos < n) {
      size_t here = pos;
      if (white_at(line, pos)) {
        pos = here;
        break;
      }
      end = pos;
    }
    if (any)
      out.push_back(' ');
    else if (separate_line)
      out.push_back('\n');
    out.append(line.substr(start, end - start));
    any = true;
  }
  return any;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

enum class TagKind { none, skip_on, skip_off, line_break };

TagKind judge_tag(std::string_view tag) {
  // Every rule tests at most the first seven characters.
  std::string head;
  size_t k = 0;
  for (; k < tag.size() && k < 7; ++k) {
    char c = tag[k];
    if (static_cast<unsigned char>(c) >= 0x80) break;
    head.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (k < tag.size() && k < 7) head = base::to_lower(tag);
  std::string_view h = head;
  if (starts_with(h, "script") || starts_with(h, "style")) return TagKind::skip_on;
  if (starts_with(h, "/script") || starts_with(h, "/style")) return TagKind::skip_off;
  if (starts_with(h, "br") || starts_with(h, "/p") || starts_with(h, "/div") || starts_with(h, "/li") ||
      starts_with(h, "/h"))
    return TagKind::line_break;
  return TagKind::none;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) { return base::trim(s); }

std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string s = text.find("&amp;") != std::string_view::npos ? replace_amp(text) : std::string(text);
  s = replace_named(s);
  if (s.find("&#") != std::string::npos) s = replace_numeric(s);
  return s;
}

std::string script_text(std::string_view text, bool superscript) {
  InlineText inline_text(InlineText::Spaces::unicode);
  inline_text.open(superscript ? "sup" : "sub");
  inline_text.text(text);
  inline_text.close();
  return inline_text.take();
}

std::string collapse_plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0, n = text.size();
  size_t line_feeds = 0;  // in the run of white space before the next word
  while (pos < n) {
    const size_t start = pos;
    if (white_at(text, pos)) {
      if (text[start] == '\n') ++line_feeds;
      continue;
    }
    if (!out.empty()) out.push_back(line_feeds >= 2 ? '\n' : ' ');
    line_feeds = 0;
    size_t end = pos;
    while (pos < n) {
      const size_t here = pos;
      if (white_at(text, pos)) {
        pos = here;
        break;
      }
      end = pos;
    }
    out.append(text.substr(start, end - start));
  }
  return out;
}

std::optional<std::string> collapse_line_whitespace(std::string_view line) {
  std::string out;
  if (!append_collapsed(line, out, false)) return std::nullopt;
  return out;
}

namespace {

bool opens_tag(std::string_view html, size_t lt) {
  // As in HTML, "<" opens a tag only before a letter, "/", "!" or "?";
  // otherwise it is text ("p < 0.05").
  if (lt + 1 >= html.size()) return false;
  char d = html[lt + 1];
  return is_ascii_letter(d) || d == '/' || d == '!' || d == '?';
}

// Strips the tags of `html` into the visible raw text, handing it to `flush`
// in pieces: with `by_line`, after every line feed (a reference never spans
// one, so pieces decode on their own as the whole would); otherwise once, at
// the end. `flush` answers true to stop early.
template <typename Flush>
void strip_tags(std::string_view html, bool by_line, Flush flush) {
  std::string raw;
  if (!by_line) raw.reserve(html.size());
  bool skipping = false;
  const size_t n = html.size();
  auto emit = [&](std::string_view text) {
    if (!by_line) {
      raw.append(text);
      return false;
    }
    for (size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
      raw.append(text.substr(0, lf + 1));
      if (flush(raw)) return true;
      raw.clear();
    }
    raw.append(text);
    return false;
  };
  size_t i = 0;
  while (i < n) {
    size_t lt = html.find('<', i);
    while (lt != std::string_view::npos && !opens_tag(html, lt)) lt = html.find('<', lt + 1);
    size_t text_end = lt == std::string_view::npos ? n : lt;
    if (!skipping && emit(html.substr(i, text_end - i))) return;
    if (lt == std::string_view::npos) break;
    // In a tag: up to its ">", a new opener starting the tag afresh.
    size_t tag_start = lt + 1, k = lt + 1;
    for (; k < n; ++k) {
      if (html[k] == '>') break;
      if (html[k] == '<' && opens_tag(html, k)) tag_start = k + 1;
    }
    if (k >= n) break;  // an unfinished tag is dropped
    switch (judge_tag(html.substr(tag_start, k - tag_start))) {
      case TagKind::skip_on: skipping = true; break;
      case TagKind::skip_off: skipping = false; break;
      case TagKind::line_break:
        if (emit("\n")) return;
        break;
      case TagKind::none: break;
    }
    i = k + 1;
  }
  flush(raw);
}

// Appends the collapsed lines of decoded `raw` to `out`; true once a line
// with words was added and `first_only` asks to stop there.
bool append_lines(std::string_view raw, std::string& out, bool first_only) {
  std::string decoded = decode_entities(raw);
  std::string_view d = decoded;
  for (size_t pos = 0; pos < d.size();) {
    size_t lf = d.find('\n', pos);
    size_t end = lf == std::string_view::npos ? d.size() : lf;
    if (append_collapsed(d.substr(pos, end - pos), out, !out.empty()) && first_only) return true;
    pos = end + 1;
  }
  return false;
}

// The lower-cased name of the tag whose text (between "<" and ">") is
// `tag`, with its "/" when it is an end tag.
std::string tag_name(std::string_view tag) {
  std::string name;
  for (size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || (i == 0 && c == '/'))) break;
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name;
}

bool parts_paragraphs(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  for (std::string_view block : {"p", "div", "br", "li", "ul", "ol", "dl", "dt", "dd", "table", "tr", "blockquote",
                                 "section", "article", "header", "footer", "hr", "pre"})
    if (name == block) return true;
  return false;
}

bool is_heading(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

}  // namespace

std::string abstract_text(std::string_view html) {
  std::string out, label;
  bool in_heading = false, skipping = false;
  // The paragraph being read, with its sup and sub (the only elements it opens).
  InlineText paragraph(InlineText::Spaces::unicode);
  auto add = [&](std::string text) {
    if (text.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += text;
  };
  auto end_paragraph = [&] {
    std::string text = paragraph.take();
    if (in_heading) {
      in_heading = false;
      add(std::move(label));  // two headings in a row: the first stands alone
      label = std::move(text);
      return;
    }
    if (text.empty()) return;
    if (!label.empty()) {
      const char last = label.back();
      text = label + (last == ':' || last == '.' ? " " : ": ") + text;
      label.clear();
    }
    add(std::move(text));
  };
  const size_t n = html.size();
  for (size_t i = 0; i < n;) {
    size_t lt = html.find('<', i);
    while (lt != std::string_view::npos && !opens_tag(html, lt)) lt = html.find('<', lt + 1);
    const size_t text_end = lt == std::string_view::npos ? n : lt;
    if (!skipping) paragraph.text(decode_entities(html.substr(i, text_end - i)));
    if (lt == std::string_view::npos) break;
    const size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) break;  // an unfinished tag is dropped
    const std::string name = tag_name(html.substr(lt + 1, gt - lt - 1));
    i = gt + 1;
    if (name == "script" || name == "style") skipping = true;
    if (name == "/script" || name == "/style") skipping = false;
    if (skipping) continue;
    if (is_heading(name)) {
      end_paragraph();
      in_heading = !name.starts_with('/');
    } else if (parts_paragraphs(name)) {
      end_paragraph();
    } else if (name == "sup" || name == "sub") {
      paragraph.open(name);
    } else if (name == "/sup" || name == "/sub") {
      paragraph.close();  // the innermost open one, whichever it is
    }
  }
  end_paragraph();
  add(std::move(label));  // a heading with nothing after it
  return out;
}

std::string html_to_text(std::string_view html) {
  std::string out;
  strip_tags(html, false, [&](std::string_view raw) {
    out.reserve(raw.size());
    return append_lines(raw, out, false);
  });
  return out;
}

std::string html_excerpt(std::string_view html) {
  std::string line;
  strip_tags(html, true, [&](std::string_view raw) { return append_lines(raw, line, true); });
  return excerpt(line);
}

void drop_controls(std::string& text) {
  auto is_control = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
  };
  // Eight bytes at a time up to the first byte below 0x20, which is rare.
  const size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w - 0x2020202020202020u) & ~w & 0x8080808080808080u) break;
  }
  auto first = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), is_control);
  if (first != text.end()) text.erase(std::remove_if(first, text.end(), is_control), text.end());
}

std::string excerpt(std::string_view text) {
  std::string_view line;
  bool found = false;
  for (size_t pos = 0; pos < text.size() && !found;) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view t = trim_white_space(text.substr(pos, end - pos));
    if (!t.empty()) {
      line = t;
      found = true;
    }
    pos = end + 1;
  }
  if (!found) line = trim_white_space(text);
  constexpr size_t kMax = 320;
  size_t pos = 0, count = 0;
  while (pos < line.size() && count < kMax) {
    decode_utf8(line, pos);
    ++count;
  }
  if (pos >= line.size()) return std::string(line);
  std::string_view head = line.substr(0, pos);
  size_t space = head.rfind(' ');
  if (space != std::string_view::npos) head = head.substr(0, space);
  std::string out(head);
  out += "\u2026";
  return out;
}

std::optional<std::string> first_image(std::string_view html) {
  auto find_folded = [&](std::string_view what, size_t from) -> size_t {
    // `what` is lower case; the fragment is compared with its ASCII letters lowered.
    for (size_t i = from; i + what.size() <= html.size(); ++i) {
      size_t k = 0;
      for (; k < what.size(); ++k) {
        char c = html[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != what[k]) break;
      }
      if (k == what.size()) return i;
    }
    return std::string_view::npos;
  };
  size_t img = find_folded("<img", 0);
  if (img == std::string_view::npos) return std::nullopt;
  size_t src = find_folded("src=", img);
  if (src == std::string_view::npos) return std::nullopt;
  size_t q = src + 4;
  if (q >= html.size() || (html[q] != '"' && html[q] != '\'')) return std::nullopt;
  size_t close = html.find(html[q], q + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = html.substr(q + 1, close - q - 1);
  if (!starts_with(value, "http")) return std::nullopt;
  return std::string(value);
}

}  // namespace tavlo::html

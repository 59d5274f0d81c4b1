#include "feed/parser.h"

#include <utility>

#include "base/clock.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "feed/author_line.h"
#include "html/date.h"
#include "html/doi.h"
#include "html/text.h"
#include "json/reader.h"
#include "xml/reader.h"

namespace tavlo::feed {
namespace {

using base::Error;
using store::Item;

// Lower-cases like base::to_lower, without allocating for ASCII names.
void lower_into(std::string_view s, std::string& out) {
  out.assign(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = base::to_lower(s);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void local_name_into(std::string_view qname, std::string& lowered, std::string& out) {
  lower_into(qname, lowered);
  size_t colon = lowered.find(':');
  if (colon == std::string::npos) {
    out.swap(lowered);
  } else {
    out.assign(lowered, colon + 1);
  }
}

struct PendingItem {
  std::optional<int64_t> published;
  std::string guid;
  std::string title;
  std::string summary;
  std::string content;
  std::vector<std::string> authors;
  std::vector<std::string> source_authors;  // those of an Atom entry's <source>
  std::optional<std::string> doi;
  std::optional<std::string> journal;
  std::optional<std::string> link;
  std::optional<std::string> image;
};

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// Whether an enclosure, thumbnail or media element names a picture.
bool is_image(const std::optional<std::string>& type, const std::string& url) {
  if (type && type->starts_with("image")) return true;
  std::string lower = base::to_lower(url);
  for (std::string_view ext : {".jpg", ".jpeg", ".png", ".webp", ".gif"})
    if (contains(lower, ext)) return true;
  return false;
}

void element_attributes(const xml::Reader& element, std::string_view local, bool in_item, PendingItem& item,
                        std::optional<std::string>& feed_link) {
  if (local == "link") {
    auto href = attribute_value(element, "href");
    if (!href) return;
    auto rel = attribute_value(element, "rel");
    if (rel && *rel != "alternate") return;
    std::optional<std::string>& target = in_item ? item.link : feed_link;
    if (!target) target = std::move(href);
  } else if (in_item && (local == "enclosure" || local == "thumbnail" || local == "content")) {
    auto url = attribute_value(element, "url");
    if (!url) return;
    if (!item.image && is_image(attribute_value(element, "type"), *url)) item.image = std::move(url);
  }
}

// The article's one-line fields without control characters.
void drop_line_controls(Item& item) {
  html::drop_controls(item.title);
  html::drop_controls(item.summary);
  html::drop_controls(item.author);
  if (item.journal) html::drop_controls(*item.journal);
}

// Turns a gathered item into an article; false when it has no identity.
bool finish_item(PendingItem& p, std::string_view fallback, int64_t now, std::vector<Item>& out) {
  Item item;
  if (!p.guid.empty()) {
    item.guid = std::move(p.guid);
  } else if (p.link) {
    item.guid = *p.link;
  } else if (!p.title.empty()) {
    item.guid.reserve(fallback.size() + 1 + p.title.size());
    item.guid.append(fallback).append("#").append(p.title);
  } else {
    return false;
  }
  std::string& body = p.content.empty() ? p.summary : p.content;
  item.title = p.title.empty() ? std::string("Untitled") : html::decode_entities(p.title);
  item.summary = html::html_excerpt(p.summary.empty() ? body : p.summary);
  item.imageUrl = p.image ? std::move(p.image) : html::first_image(body);
  item.author = author_line(p.authors.empty() ? p.source_authors : p.authors);
  item.link = std::move(p.link);
  item.isPaper = p.doi.has_value();
  item.doi = std::move(p.doi);
  item.journal = std::move(p.journal);
  item.published = p.published ? *p.published : now;
  item.sourceAddress = std::string(fallback);
  item.updatedAt = now;
  item.content = std::move(body);
  drop_line_controls(item);
  if (item.title.empty()) item.title = "Untitled";
  out.push_back(std::move(item));
  return true;
}

// A member value that counts only as a string: its text, or nullopt (the
// value passed over) for any other kind.
base::Result<std::optional<std::string>> string_or_skip(json::Reader& r) {
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  if (*kind == json::Kind::string) {
    auto s = r.read_string();
    if (!s) return Error{s.error()};
    return std::optional<std::string>(std::move(*s));
  }
  if (auto v = r.skip(); !v) return Error{v.error()};
  return std::optional<std::string>();
}

// The "name" string of an "author" object; nullopt for anything else.
base::Result<std::optional<std::string>> author_name(json::Reader& r) {
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  if (*kind != json::Kind::object) {
    if (auto v = r.skip(); !v) return Error{v.error()};
    return std::optional<std::string>();
  }
  if (auto st = r.begin_object(); !st) return Error{st.error()};
  std::optional<std::string> name;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return Error{more.error()};
    if (!*more) return name;
    if (key != "name") continue;
    auto v = string_or_skip(r);
    if (!v) return Error{v.error()};
    name = std::move(*v);
  }
}

base::Result<ParsedFeed> parse_json_feed(std::string_view text, std::string_view fallback) {
  json::Reader r(text);
  if (auto st = r.begin_object(); !st) return Error{st.error()};
  std::optional<std::string> title, link;
  std::optional<std::vector<Item>> items;  // set when "items" is an array
  size_t entries = 0;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return Error{more.error()};
    if (!*more) break;
    if (key == "title") {
      auto v = string_or_skip(r);
      if (!v) return Error{v.error()};
      title = std::move(*v);
    } else if (key == "home_page_url") {
      auto v = string_or_skip(r);
      if (!v) return Error{v.error()};
      link = std::move(*v);
    } else if (key == "items") {
      auto kind = r.peek();
      if (!kind) return Error{kind.error()};
      if (*kind != json::Kind::array) {
        if (auto v = r.skip(); !v) return Error{v.error()};
        items.reset();
        continue;
      }
      if (auto st = r.begin_array(); !st) return Error{st.error()};
      items.emplace();
      entries = 0;
      for (;;) {
        auto next = r.next_element();
        if (!next) return Error{next.error()};
        if (!*next) break;
        ++entries;
        auto item = read_json_feed_item(r, fallback);
        if (!item) return Error{item.error()};
        if (*item) items->push_back(std::move(**item));
      }
    }
  }
  if (auto st = r.finish(); !st) return Error{st.error()};
  if (!items) return Error{"not a feed"};
  if (entries == 0) return Error{"the feed contains no articles"};
  ParsedFeed feed;
  feed.title = title ? std::move(*title) : std::string(fallback);
  html::drop_controls(feed.title);
  feed.link = std::move(link);
  feed.items = std::move(*items);
  return feed;
}

}  // namespace

base::Result<std::optional<Item>> read_json_feed_item(json::Reader& r, std::string_view fallback) {
  using Text = std::optional<std::string>;
  auto kind = r.peek();
  if (!kind) return Error{kind.error()};
  if (*kind != json::Kind::object) {
    if (auto v = r.skip(); !v) return Error{v.error()};
    return std::optional<Item>();
  }
  if (auto st = r.begin_object(); !st) return Error{st.error()};
  // Each member: absent (outer nullopt), not a string (inner nullopt), or its text.
  std::optional<Text> id, url, content_html, content_text, summary;
  Text title, image, author, date;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return Error{more.error()};
    if (!*more) break;
    std::optional<Text>* slot = nullptr;
    Text* plain = nullptr;
    if (key == "id") slot = &id;
    else if (key == "url") slot = &url;
    else if (key == "content_html") slot = &content_html;
    else if (key == "content_text") slot = &content_text;
    else if (key == "summary") slot = &summary;
    else if (key == "title") plain = &title;
    else if (key == "image") plain = &image;
    else if (key == "date_published") plain = &date;
    else if (key == "author") {
      auto v = author_name(r);
      if (!v) return Error{v.error()};
      author = std::move(*v);
      continue;
    } else {
      continue;  // passed over by the next call
    }
    auto v = string_or_skip(r);
    if (!v) return Error{v.error()};
    if (slot) *slot = std::move(*v);
    else *plain = std::move(*v);
  }
  // An "id" of another kind skips the entry without trying "url".
  const std::optional<Text>& identity = id ? id : url;
  if (!identity || !*identity) return std::optional<Item>();
  const int64_t now = base::now_ms();
  Item item;
  item.guid = **identity;
  std::string body;
  for (const std::optional<Text>* candidate : {&content_html, &content_text, &summary}) {
    if (!*candidate) continue;
    body = (*candidate)->value_or(std::string());
    break;
  }
  item.title = title ? html::decode_entities(*title) : std::string();
  item.summary = html::html_excerpt(body);
  item.imageUrl = image ? std::move(image) : html::first_image(body);
  item.author = author.value_or(std::string());
  item.link = url ? std::move(*url) : std::nullopt;
  std::optional<int64_t> published = date ? html::parse_date(*date) : std::nullopt;
  item.published = published.value_or(now);
  item.sourceAddress = std::string(fallback);
  item.updatedAt = now;
  item.content = std::move(body);
  drop_line_controls(item);
  return std::optional<Item>(std::move(item));
}

std::string local_name(std::string_view qname) {
  std::string lowered, out;
  local_name_into(qname, lowered, out);
  return out;
}

std::optional<std::string> attribute_value(const xml::Reader& element, std::string_view local) {
  std::string lowered, name;
  for (const xml::Attribute& a : element.attributes()) {
    local_name_into(a.name, lowered, name);
    if (name != local) continue;
    std::string value;
    if (!xml::unescape(a.raw, value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

namespace {

// Atom's text constructs: one of type "xhtml" holds markup, not text.
bool is_text_construct(std::string_view local) {
  return local == "title" || local == "subtitle" || local == "summary" || local == "content" || local == "rights";
}

// The text of XHTML markup: its character data with the spaces beside the
// tags, references resolved, white space collapsed.
std::string xhtml_text(std::string_view markup) {
  xml::Reader r(markup);
  std::string raw;
  for (xml::Event e; (e = r.next()) != xml::Event::eof && e != xml::Event::error;)
    if (e == xml::Event::text || e == xml::Event::cdata) raw.append(r.text());
  return html::collapse_line_whitespace(raw).value_or(std::string());
}

// The end-tag rules that gather authors into `authors`; false when `local`
// names none of them. `text` is the element's text, trimmed, in `buffer`,
// which gives up its bytes when it holds exactly the text (one element may
// name a crowd).
bool author_rule(std::string_view local, std::string_view text, std::string& buffer, bool& in_author,
                 std::vector<std::string>& authors) {
  auto add = [&](std::string_view t) {
    if (t.data() == buffer.data() && t.size() == buffer.size())
      authors.push_back(std::move(buffer));
    else
      authors.emplace_back(t);
  };
  if (local == "creator") {
    if (!text.empty()) add(text);
  } else if (local == "name") {
    if (!text.empty() && in_author) add(text);
  } else if (local == "author") {
    in_author = false;
    if (text.empty()) return true;
    size_t open = text.find('(');
    size_t close = open == std::string_view::npos ? open : text.find(')', open + 1);
    std::string_view inner;
    if (close != std::string_view::npos) inner = html::trim_white_space(text.substr(open + 1, close - open - 1));
    if (!inner.empty())
      add(inner);
    else if (!contains(text, "@"))
      add(text);
  } else {
    return false;
  }
  return true;
}

// An element whose subtree the item rules do not read: an entry's <source>
// (the feed it was copied from, whose title, id, links and dates are not the
// entry's), or an Atom text construct of type "xhtml", whose markup is taken
// whole when it ends.
struct Opaque {
  enum class Kind { none, source, xhtml };
  Kind kind = Kind::none;
  size_t depth = 0;           // the reader's depth while the element is open
  size_t inner = 0;           // xhtml: where the markup inside it begins
  bool child_seen = false;    // xhtml: its first child element was met
  size_t div_begin = std::string_view::npos, div_end = std::string_view::npos;  // the wrapping div's markup
};

// The markup of `body` from `from` to `to` with each CDATA section among
// `cdata` written as the text it holds (in `out` when there is one): in
// XHTML it is character data, while HTML would read "<![CDATA[" as a bogus
// comment and lose the text.
std::string_view markup_without_cdata(std::string_view body, size_t from, size_t to,
                                      const std::vector<std::pair<size_t, size_t>>& cdata, std::string& out) {
  if (cdata.empty()) return body.substr(from, to - from);
  out.clear();
  out.reserve(to - from);
  for (const auto& [begin, end] : cdata) {
    if (begin < from || end > to) continue;
    out.append(body.substr(from, begin - from));
    constexpr std::string_view kOpen = "<![CDATA[", kClose = "]]>";
    for (char c : body.substr(begin + kOpen.size(), end - begin - kOpen.size() - kClose.size())) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else
        out.push_back(c);
    }
    from = end;
  }
  out.append(body.substr(from, to - from));
  return out;
}

// What an element sets on the item it stands in, when it ends: one rule per
// element, found by the element's local name in kItemElements. The author
// elements (creator, name, author) are author_rule's, which an entry's
// <source> follows too; any other element is passed over. An element that a
// new dialect brings is one row in the table, and a rule when none fits.
struct ItemEnd {
  PendingItem& item;
  std::string_view text;   // the element's text, trimmed (for xhtml markup, the markup)
  std::string_view qname;  // the element's name as written
};
using ItemRule = void (*)(const ItemEnd&);

// The first identifier counts.
void take_identity(const ItemEnd& e) {
  if (e.item.guid.empty()) e.item.guid = e.text;
}

// The first link with text counts; a link element's href is read at its start.
void take_link(const ItemEnd& e) {
  if (!e.text.empty() && !e.item.link) e.item.link = std::string(e.text);
}

// The last title counts.
void take_title(const ItemEnd& e) { e.item.title = e.text; }

// The first summary counts; it is the content too until a longer one comes.
void take_summary(const ItemEnd& e) {
  if (e.item.summary.empty()) e.item.summary = e.text;
  if (e.item.content.empty()) e.item.content = e.text;
}

// The longest content counts.
void take_content(const ItemEnd& e) {
  if (e.text.size() > e.item.content.size()) e.item.content = e.text;
}

// The first date that reads counts.
void take_date(const ItemEnd& e) {
  if (!e.item.published) e.item.published = html::parse_date(e.text);
}

// A DOI only from the names that carry one, compared as written (lower-cased,
// prefix included); the first that reads counts.
void take_doi(const ItemEnd& e) {
  std::string lowered;
  lower_into(e.qname, lowered);
  // arXiv names the DOI of a paper's published version in its own element.
  if ((lowered == "prism:doi" || lowered == "dc:identifier" || lowered == "arxiv:doi") && !e.item.doi)
    e.item.doi = html::extract_doi(e.text);
}

// The first journal name with text counts.
void take_journal(const ItemEnd& e) {
  if (!e.text.empty() && !e.item.journal) e.item.journal = html::decode_entities(e.text);
}

// The elements by local name, a line per rule.
constexpr std::pair<std::string_view, ItemRule> kItemElements[] = {
    {"id", take_identity}, {"guid", take_identity},
    {"link", take_link},
    {"title", take_title},
    {"summary", take_summary}, {"description", take_summary}, {"subtitle", take_summary},
    {"encoded", take_content}, {"content", take_content},
    {"date", take_date}, {"pubdate", take_date}, {"updated", take_date}, {"published", take_date},
    {"doi", take_doi}, {"identifier", take_doi},
    {"publicationname", take_journal},
};

// Applies the rule of the element whose local name is `local`; false when
// the table has none.
bool apply_item_rule(std::string_view local, const ItemEnd& end) {
  for (const auto& [element, rule] : kItemElements) {
    if (element != local) continue;
    rule(end);
    return true;
  }
  return false;
}

// One pass of the XML feed reader over a document: the state its events
// share, and a member per kind of event. Elements are told by their local
// name (see parser.h).
class XmlFeedReader {
 public:
  XmlFeedReader(std::string_view body, std::string_view fallback)
      : body(body), fallback(fallback), reader(body, xml::Options{.trim_text = true}) {}

  // The feed, "not a feed", "the feed contains no articles" or the XML
  // reader's message.
  base::Result<ParsedFeed> read() {
    for (;;) {
      switch (reader.next()) {
        case xml::Event::start: on_start(); break;
        case xml::Event::empty: on_empty(); break;
        case xml::Event::text:
        case xml::Event::cdata: on_text(); break;
        case xml::Event::end: on_end(); break;
        case xml::Event::comment:
        case xml::Event::pi:
        case xml::Event::doctype:
          break;
        case xml::Event::error:
          return Error{reader.error()};
        case xml::Event::eof:
          return on_eof();
      }
    }
  }

 private:
  // Atom wraps xhtml markup in one div, which is not part of it.
  void first_child(bool closed) {
    if (opaque.child_seen) return;
    opaque.child_seen = true;
    if (local != "div") return;
    opaque.div_begin = reader.end_offset();
    if (closed) opaque.div_end = opaque.div_begin;
  }

  // A start tag: a root, an item, an author or a subtree the item rules do
  // not read opens, and the element's attributes are read.
  void on_start() {
    local_name_into(reader.name(), lowered, local);
    name = local;
    buffer.clear();
    if (opaque.kind == Opaque::Kind::xhtml) {
      if (reader.depth() == opaque.depth + 1) first_child(false);
      return;
    }
    if (opaque.kind == Opaque::Kind::source) {
      if (name == "author") in_author = true;
      return;
    }
    if (name == "rss" || name == "rdf" || name == "feed") {
      root_seen = true;
    } else if (name == "item" || name == "entry") {
      item = PendingItem{};
      in_item = true;
    } else if (name == "author") {
      in_author = true;
    }
    element_attributes(reader, local, in_item, item, feed_link);
    if (in_item && name == "source") {
      opaque = Opaque{.kind = Opaque::Kind::source, .depth = reader.depth()};
    } else if (is_text_construct(local) && attribute_value(reader, "type") == "xhtml") {
      opaque = Opaque{.kind = Opaque::Kind::xhtml, .depth = reader.depth(), .inner = reader.end_offset()};
      xhtml_cdata.clear();
    }
  }

  // An empty element: only its attributes count.
  void on_empty() {
    local_name_into(reader.name(), lowered, local);
    name = local;
    if (opaque.kind == Opaque::Kind::xhtml && reader.depth() == opaque.depth) first_child(true);
    if (opaque.kind == Opaque::Kind::none) element_attributes(reader, local, in_item, item, feed_link);
  }

  // Text and CDATA gather until the element ends.
  void on_text() {
    if (opaque.kind == Opaque::Kind::xhtml && reader.event() == xml::Event::cdata)
      xhtml_cdata.emplace_back(reader.offset(), reader.end_offset());
    buffer.append(reader.text());
  }

  // An end tag: the element's rule reads what it gathered.
  void on_end() {
    local_name_into(reader.name(), lowered, local);
    name = local;
    std::string_view text = html::trim_white_space(buffer);
    if (opaque.kind == Opaque::Kind::source) {
      // Its authors stand in for an entry that names none.
      if (reader.depth() < opaque.depth)
        opaque = Opaque{};
      else
        author_rule(local, text, buffer, in_author, item.source_authors);
      buffer.clear();
      return;
    }
    if (opaque.kind == Opaque::Kind::xhtml) {
      if (reader.depth() == opaque.depth && opaque.div_begin != std::string_view::npos &&
          opaque.div_end == std::string_view::npos)
        opaque.div_end = reader.offset();
      if (reader.depth() >= opaque.depth) {
        buffer.clear();
        return;
      }
      // The construct itself ends: its rule below reads the markup (the
      // text of it, for a title).
      const bool wrapped = opaque.div_end != std::string_view::npos;
      const size_t from = wrapped ? opaque.div_begin : opaque.inner;
      const size_t to = wrapped ? opaque.div_end : reader.offset();
      text = html::trim_white_space(markup_without_cdata(body, from, to, xhtml_cdata, xhtml_markup));
      xhtml_cdata.clear();
      if (name == "title") {
        xhtml_title = xhtml_text(text);
        text = xhtml_title;
      }
      opaque = Opaque{};
    }
    if (in_item) {
      if (name == "item" || name == "entry") {
        finish_item(item, fallback, now, items);
        item = PendingItem{};
        in_item = false;
      } else if (!apply_item_rule(name, ItemEnd{item, text, reader.name()})) {
        author_rule(local, text, buffer, in_author, item.authors);
      }
    } else if (name == "author") {
      in_author = false;
    } else if (name == "link") {
      if (!text.empty() && !feed_link) feed_link = std::string(text);
    } else if (name == "title") {
      // The channel's or feed's own title, not that of a channel image.
      if (feed_title.empty() && reader.depth() <= 2) feed_title = text;
    }
    buffer.clear();
  }

  // The end of the document: the feed, or why it is none.
  base::Result<ParsedFeed> on_eof() {
    if (!root_seen) return Error{"not a feed"};
    if (items.empty()) return Error{"the feed contains no articles"};
    ParsedFeed feed;
    feed.title = feed_title.empty() ? std::string(fallback) : std::move(feed_title);
    html::drop_controls(feed.title);
    feed.link = std::move(feed_link);
    feed.items = std::move(items);
    return feed;
  }

  const std::string_view body, fallback;
  const int64_t now = base::now_ms();
  xml::Reader reader;
  std::string buffer, lowered, local, xhtml_title, xhtml_markup;
  std::string_view name;  // `local`, compared (a view tests the length before the bytes)
  std::vector<std::pair<size_t, size_t>> xhtml_cdata;  // the CDATA sections inside xhtml markup, as offsets
  bool root_seen = false, in_item = false, in_author = false;
  std::string feed_title;
  std::optional<std::string> feed_link;
  PendingItem item;
  std::vector<Item> items;
  Opaque opaque;
};

}  // namespace

base::Result<ParsedFeed> parse_xml_feed(std::string_view body, std::string_view fallback) {
  return XmlFeedReader(body, fallback).read();
}

base::Result<ParsedFeed> parse_feed(std::string_view body, std::string_view fallback) {
  size_t start = 0;
  while (start < body.size()) {
    size_t next = start;
    if (!base::is_white_space(base::decode_utf8(body, next))) break;
    start = next;
  }
  if (start == body.size() || body[start] != '{') return parse_xml_feed(body, fallback);
  // Every fault of a JSON document, its own syntax included, is "not a feed".
  auto feed = parse_json_feed(body.substr(start), fallback);
  if (!feed && feed.error() != "the feed contains no articles") return Error{"not a feed"};
  return feed;
}

}  // namespace tavlo::feed

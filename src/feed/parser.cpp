#include "feed/parser.h"

#include "base/clock.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "html/text.h"
#include "json/reader.h"
#include "xml/reader.h"

namespace tavlo::feed {
namespace {

using base::Error;
using store::Item;

// Lower-cases like base::to_lower, without allocating for ASCII names.
void lower_into(std::string_view s, std::string& out) {
  out.clear();
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = base::to_lower(s);
      return;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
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

// Removes every leading and trailing character of `set` (each an UTF-8 sequence).
std::string_view trim_chars(std::string_view s, std::initializer_list<std::string_view> set) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view c : set) {
      if (s.starts_with(c)) {
        s.remove_prefix(c.size());
        again = true;
      }
      if (s.ends_with(c)) {
        s.remove_suffix(c.size());
        again = true;
      }
    }
  }
  return s;
}

std::string author_line(const std::vector<std::string>& authors) {
  std::vector<std::string> kept, kept_lower;
  auto keep = [&](std::string_view piece) {
    piece = html::trim_white_space(piece);
    if (piece.starts_with("and ")) piece.remove_prefix(4);
    if (piece.starts_with("& ")) piece.remove_prefix(2);
    piece = trim_chars(piece, {" ", "*", ".", "\u2020", "\u2021"});
    if (piece.empty() || piece == "and") return;
    std::string lower = base::to_lower(piece);
    for (const std::string& k : kept_lower)
      if (k == lower) return;
    kept.emplace_back(piece);
    kept_lower.push_back(std::move(lower));
  };
  for (const std::string& author : authors) {
    std::string decoded = html::decode_entities(author);
    std::string_view rest = decoded;
    for (;;) {
      size_t cut = rest.find_first_of(",;");
      std::string_view part = rest.substr(0, cut);
      std::string collapsed = html::collapse_line_whitespace(part).value_or(std::string());
      std::string_view p = collapsed;
      for (;;) {
        size_t a = p.find(" and "), b = p.find(" & ");
        if (a == std::string_view::npos && b == std::string_view::npos) {
          keep(p);
          break;
        }
        if (a < b) {
          keep(p.substr(0, a));
          p.remove_prefix(a + 5);
        } else {
          keep(p.substr(0, b));
          p.remove_prefix(b + 3);
        }
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  std::string line;
  for (const std::string& k : kept) {
    if (!line.empty()) line += ", ";
    line += k;
  }
  return line;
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
  item.author = author_line(p.authors);
  item.link = std::move(p.link);
  item.isPaper = p.doi.has_value();
  item.doi = std::move(p.doi);
  item.journal = std::move(p.journal);
  item.published = p.published ? *p.published : now;
  item.sourceAddress = std::string(fallback);
  item.updatedAt = now;
  item.content = std::move(body);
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

base::Result<ParsedFeed> parse_xml_feed(std::string_view body, std::string_view fallback) {
  const int64_t now = base::now_ms();
  xml::Reader reader(body, xml::Options{.trim_text = true});
  std::string buffer, lowered, local;
  bool root_seen = false, in_item = false, in_author = false;
  std::string feed_title;
  std::optional<std::string> feed_link;
  PendingItem item;
  std::vector<Item> items;

  for (;;) {
    switch (reader.next()) {
      case xml::Event::start:
        local_name_into(reader.name(), lowered, local);
        buffer.clear();
        if (local == "rss" || local == "rdf" || local == "feed") {
          root_seen = true;
        } else if (local == "item" || local == "entry") {
          item = PendingItem{};
          in_item = true;
        } else if (local == "author") {
          in_author = true;
        }
        element_attributes(reader, local, in_item, item, feed_link);
        break;
      case xml::Event::empty:
        local_name_into(reader.name(), lowered, local);
        element_attributes(reader, local, in_item, item, feed_link);
        break;
      case xml::Event::text:
      case xml::Event::cdata:
        buffer.append(reader.text());
        break;
      case xml::Event::end: {
        local_name_into(reader.name(), lowered, local);
        std::string_view text = html::trim_white_space(buffer);
        if (in_item) {
          if (local == "item" || local == "entry") {
            finish_item(item, fallback, now, items);
            item = PendingItem{};
            in_item = false;
          } else if (local == "id" || local == "guid") {
            if (item.guid.empty()) item.guid = text;
          } else if (local == "link") {
            if (!text.empty() && !item.link) item.link = std::string(text);
          } else if (local == "title") {
            item.title = text;
          } else if (local == "summary" || local == "description" || local == "subtitle") {
            if (item.summary.empty()) item.summary = text;
            if (item.content.empty()) item.content = text;
          } else if (local == "encoded" || local == "content") {
            if (text.size() > item.content.size()) item.content = text;
          } else if (local == "date" || local == "pubdate" || local == "updated" || local == "published") {
            if (!item.published) item.published = html::parse_date(text);
          } else if (local == "creator") {
            if (!text.empty()) item.authors.emplace_back(text);
          } else if (local == "name") {
            if (!text.empty() && in_author) item.authors.emplace_back(text);
          } else if (local == "author") {
            in_author = false;
            if (!text.empty()) {
              size_t open = text.find('(');
              size_t close = open == std::string_view::npos ? open : text.find(')', open + 1);
              std::string_view inner;
              if (close != std::string_view::npos) inner = html::trim_white_space(text.substr(open + 1, close - open - 1));
              if (!inner.empty())
                item.authors.emplace_back(inner);
              else if (!contains(text, "@"))
                item.authors.emplace_back(text);
            }
          } else if (local == "doi" || local == "identifier") {
            lower_into(reader.name(), lowered);
            if ((lowered == "prism:doi" || lowered == "dc:identifier") && !item.doi) item.doi = html::extract_doi(text);
          } else if (local == "publicationname") {
            if (!text.empty() && !item.journal) item.journal = html::decode_entities(text);
          }
        } else if (local == "author") {
          in_author = false;
        } else if (local == "link") {
          if (!text.empty() && !feed_link) feed_link = std::string(text);
        } else if (local == "title") {
          // The channel's or feed's own title, not that of a channel image.
          if (feed_title.empty() && reader.depth() <= 2) feed_title = text;
        }
        buffer.clear();
        break;
      }
      case xml::Event::comment:
      case xml::Event::pi:
      case xml::Event::doctype:
        break;
      case xml::Event::error:
        return Error{reader.error()};
      case xml::Event::eof: {
        if (!root_seen) return Error{"not a feed"};
        if (items.empty()) return Error{"the feed contains no articles"};
        ParsedFeed feed;
        feed.title = feed_title.empty() ? std::string(fallback) : std::move(feed_title);
        feed.link = std::move(feed_link);
        feed.items = std::move(items);
        return feed;
      }
    }
  }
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

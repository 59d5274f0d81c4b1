/*
 * Reads an efetch XML answer in one forward pass and turns each PubmedArticle into a paper Item.
 * ArticleReader feeds the pull reader's start, text, end and empty events into a small state
 * machine. A skip depth hides whole ignored subtrees, and one Capture at a time collects the text
 * of the element being read. The flags in_journal_, in_author_ and in_entrez_ gate which Title,
 * name and date elements count. A PubmedRecord fills up during one article and becomes an Item
 * through item_from_record when the article ends. The term and attribute helpers are also used
 * outside this reader.
 */
#include "pubmed/efetch.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/civil.h"
#include "base/clock.h"
#include "base/unicode.h"
#include "html/inline_text.h"
#include "html/text.h"

namespace tavlo::pubmed {

// Quotes are replaced rather than removed, so words on either side stay apart: 'say "hi"' becomes
// 'say  hi ', then 'say  hi' after trimming, keeping the inner double space.
std::string clean_pubmed_term(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '"') c = ' ';
  return std::string(base::trim(s));
}

bool is_entrez_status(std::string_view value) { return value == "entrez"; }

// Stops at the first attribute with a matching name, so if that value fails to unescape the answer
// is nullopt, even when a later attribute has the same name.
std::optional<std::string> xml_attribute_value(const xml::AttributeRange& tag, std::string_view name) {
  for (const xml::Attribute& a : tag) {
    if (a.name != name) continue;
    std::string value;
    if (!xml::unescape(a.raw, value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

namespace {

// The fields gathered for one PubmedArticle. An optional stays empty when its element is missing
// or unreadable, and the entrez parts come only from the PubMedPubDate whose PubStatus is
// "entrez".
struct PubmedRecord {
  std::string pmid;
  std::string title;
  std::vector<std::string> sections;
  std::vector<std::string> authors;
  std::string journal_title;
  std::string iso_abbreviation;
  std::optional<std::string> doi;
  std::optional<std::string> pmc;
  std::optional<int32_t> entrez_year;
  std::optional<uint32_t> entrez_month;
  std::optional<uint32_t> entrez_day;
};

// Which element's text is being collected; none means text events are ignored. Only one capture is
// open at a time.
enum class Capture {
  none,
  pmid,
  title,
  section,
  journal_title,
  iso_abbreviation,
  last_name,
  initials,
  collective_name,
  article_id,
  year,
  month,
  day,
};

// These subtrees are skipped whole. Without this, an ArticleId, PMID or Author inside a reference
// or comment list would be read as this article's own DOI, PMID or author, because on_start
// matches those names at any depth.
bool is_skipped(std::string_view name) {
  return name == "ChemicalList" || name == "ReferenceList" || name == "OtherAbstract" ||
         name == "AffiliationInfo" || name == "MeshHeadingList" || name == "InvestigatorList" ||
         name == "CommentsCorrectionsList";
}

// A decimal integer filling the whole text, one leading "+" allowed (and "-"
// when T is signed); nullopt otherwise or when out of range.
template <typename T>
std::optional<T> read_decimal(std::string_view s) {
  // std::from_chars does not accept a leading "+", so it is removed here first. The digit check
  // rejects "+" on its own, "++5" and "+-5", and "+07" reads as 7.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check rejects trailing bytes, so "12a" gives nullopt. For an unsigned T, from_chars
  // already refuses a minus sign.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The separator goes only between parts, and empty parts are kept. For example, {"a","","b"}
// joined with ", " gives "a, , b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Midnight UTC of the entrez date, or nullopt when it is no calendar date
// (or lies outside the 64-bit millisecond range).
std::optional<int64_t> entrez_instant(const PubmedRecord& r) {
  // A missing month or day counts as 1, so a date with only a year means 1 January. A month of 13
  // or a day of 31 in month 4 gives nullopt, but the year itself is not range-checked here.
  if (!r.entrez_year) return std::nullopt;
  const uint32_t month = r.entrez_month.value_or(1);
  const uint32_t day = r.entrez_day.value_or(1);
  if (month < 1 || month > 12) return std::nullopt;
  const int64_t year = *r.entrez_year;
  if (day < 1 || day > static_cast<uint32_t>(base::days_in_month(year, static_cast<int>(month))))
    return std::nullopt;
  return base::utc_ms(year, static_cast<int>(month), static_cast<int>(day), 0, 0, 0);
}

// Builds one Item from a finished record, or nothing when the title is empty after entity decoding
// and dropping control characters. Abstract sections are joined by blank lines, and the ISO
// abbreviation wins over the full journal title.
std::optional<store::Item> item_from_record(const PubmedRecord& r, std::string_view address,
                                            const base::ServiceEndpoints& endpoints) {
  store::Item item;
  item.title = html::decode_entities(base::trim(r.title));
  html::drop_controls(item.title);
  if (item.title.empty()) return std::nullopt;
  item.content = std::string(base::trim(join(r.sections, "\n\n")));
  item.summary = html::excerpt(item.content);
  item.author = join(r.authors, ", ");
  if (!r.iso_abbreviation.empty())
    item.journal = r.iso_abbreviation;
  else if (!r.journal_title.empty())
    item.journal = r.journal_title;
  // The guid key prefers the DOI, then the PMID, then the title, so a record with neither id still
  // gets a guid. The link follows the same order without the title fallback, so it stays unset in
  // that case.
  const std::string& key = r.doi ? *r.doi : (!r.pmid.empty() ? r.pmid : item.title);
  item.guid = "europepmc:" + key;
  if (r.doi)
    item.link = endpoints.doi_resolver_base + *r.doi;
  else if (!r.pmid.empty())
    item.link = endpoints.pubmed_article_base + r.pmid + "/";
  if (r.pmc) item.pdfUrl = endpoints.europepmc_article_base + *r.pmc + "?pdf=render";
  item.isOpenAccess = r.pmc.has_value();
  // now is read once, so when there is no usable entrez date, published and updatedAt hold the
  // same instant.
  const int64_t now = base::now_ms();
  item.published = entrez_instant(r).value_or(now);
  item.doi = r.doi;
  if (!r.pmid.empty()) item.pmid = r.pmid;
  item.sourceAddress = std::string(address);
  item.citationCount = 0;
  item.isPaper = true;
  item.updatedAt = now;
  // Control characters are dropped from the summary, author and journal, but content keeps them.
  for (std::string* line : {&item.summary, &item.author}) html::drop_controls(*line);
  if (item.journal) html::drop_controls(*item.journal);
  return item;
}

// Single-use: run moves the collected items out, so each call builds a fresh reader.
class ArticleReader {
 public:
  ArticleReader(std::string_view address, const base::ServiceEndpoints& endpoints)
      : address_(address), endpoints_(endpoints) {}

  std::vector<store::Item> run(std::string_view body) {
    xml::Reader reader(body);  // standard settings: text is not trimmed
    for (;;) {
      switch (reader.next()) {
        case xml::Event::start:
          on_start(reader);
          break;
        case xml::Event::text:
          // Text outside a capture or inside a skipped subtree is dropped. Text inside a capture
          // is not trimmed by the reader; plain captures are trimmed in finish_capture.
          if (skip_depth_ > 0 || capture_ == Capture::none) break;
          if (inline_capture())
            inline_.text(reader.text());
          else
            buffer_.append(reader.text());
          break;
        case xml::Event::end:
          on_end(reader.name());
          break;
        // An empty element has no end event, so capture_depth_ is left alone and the element is
        // opened and closed at once. In plain captures, empty elements add nothing.
        case xml::Event::empty:
          // MathML's mprescripts and none are empty elements that count.
          if (skip_depth_ == 0 && inline_capture()) {
            open_inline(reader);
            inline_.close();
          }
          break;
        case xml::Event::eof:
        case xml::Event::error:
          // A read error keeps what was finished; an open record is dropped.
          return std::move(items_);
        default:
          break;  // empty-element tags, CDATA, comments, declarations
      }
    }
  }

 private:
  // Depth 1 stands for the captured element itself, and the buffers are cleared so nothing from an
  // earlier capture leaks in. label_ and id_type_ are set by the caller before this and are not
  // touched.
  void begin(Capture c) {
    capture_ = c;
    capture_depth_ = 1;
    buffer_.clear();
    inline_.clear();
  }

  // Titles and abstracts hold inline markup whose meaning is kept.
  bool inline_capture() const { return capture_ == Capture::title || capture_ == Capture::section; }

  // The checks run in a fixed order: inside a skipped subtree, a new skipped subtree, nesting
  // inside a capture, then the record-level names. Because of this order, a tag nested in a
  // capture only deepens it and never starts its own capture.
  void on_start(const xml::Reader& reader) {
    const std::string_view name = reader.name();
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return;
    }
    if (is_skipped(name)) {
      skip_depth_ = 1;
      return;
    }
    if (capture_ != Capture::none) {
      ++capture_depth_;  // inline markup inside the captured element joins its text
      if (inline_capture()) open_inline(reader);
      return;
    }
    // A new PubmedArticle replaces any record that was never closed.
    if (name == "PubmedArticle") {
      record_.emplace();
    } else if (name == "PMID") {
      // Only the first PMID of a record is captured; later PMID elements are ignored, as is any
      // PMID outside a record.
      if (record_ && record_->pmid.empty()) begin(Capture::pmid);
    } else if (name == "ArticleTitle") {
      begin(Capture::title);
    } else if (name == "AbstractText") {
      label_ = xml_attribute_value(reader.attributes(), "Label");
      begin(Capture::section);
    } else if (name == "Journal") {
      in_journal_ = true;
    } else if (name == "Title") {
      if (in_journal_) begin(Capture::journal_title);
    } else if (name == "ISOAbbreviation") {
      // Unlike Title, ISOAbbreviation is not gated on being inside Journal.
      begin(Capture::iso_abbreviation);
    } else if (name == "Author") {
      in_author_ = true;
      last_name_.clear();
      initials_.clear();
    } else if (name == "LastName") {
      if (in_author_) begin(Capture::last_name);
    } else if (name == "Initials") {
      if (in_author_) begin(Capture::initials);
    } else if (name == "CollectiveName") {
      if (in_author_) begin(Capture::collective_name);
    } else if (name == "ArticleId") {
      // id_type_ stays with this ArticleId until finish_capture takes and clears it.
      id_type_ = xml_attribute_value(reader.attributes(), "IdType");
      begin(Capture::article_id);
    } else if (name == "PubMedPubDate") {
      // Only a PubStatus of exactly "entrez" opens the date, and Year, Month and Day elsewhere are
      // ignored. A later entrez date overwrites the parts of an earlier one.
      const auto status = xml_attribute_value(reader.attributes(), "PubStatus");
      in_entrez_ = status && is_entrez_status(*status);
    } else if (name == "Year") {
      if (in_entrez_) begin(Capture::year);
    } else if (name == "Month") {
      if (in_entrez_) begin(Capture::month);
    } else if (name == "Day") {
      if (in_entrez_) begin(Capture::day);
    }
  }

  void open_inline(const xml::Reader& reader) {
    // The local name is used, so a namespace prefix on inline markup does not change how it is
    // handled.
    const std::string_view name = reader.local_name();
    html::InlineText::Fence fence;
    if (name == "mfenced") {
      fence.open = xml_attribute_value(reader.attributes(), "open");
      fence.close = xml_attribute_value(reader.attributes(), "close");
      fence.separators = xml_attribute_value(reader.attributes(), "separators");
    }
    inline_.open(name, fence);
  }

  // Ends are matched by counting, not by name. This relies on the reader giving balanced events.
  void on_end(std::string_view name) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return;
    }
    if (capture_ != Capture::none) {
      // When the depth falls to zero the captured element is done. Otherwise this end closes the
      // inline element opened for it in on_start, which happens only for title and section
      // captures.
      if (--capture_depth_ == 0)
        finish_capture();
      else if (inline_capture())
        inline_.close();
      return;
    }
    if (name == "Author") {
      finish_author();
    } else if (name == "Journal") {
      in_journal_ = false;
    } else if (name == "PubMedPubDate") {
      in_entrez_ = false;
    } else if (name == "PubmedArticle") {
      finish_record();
    }
  }

  void finish_capture() {
    const Capture c = capture_;
    const std::string text = inline_capture() ? inline_.take() : std::string(base::trim(buffer_));
    capture_ = Capture::none;
    buffer_.clear();
    // The label and id type are taken and cleared after every capture, so an AbstractText without
    // Label never inherits the previous section's label.
    const std::optional<std::string> label = std::move(label_);
    const std::optional<std::string> id_type = std::move(id_type_);
    label_.reset();
    id_type_.reset();
    // Empty text, or a capture with no open record, is dropped. An empty ArticleId therefore sets
    // nothing.
    if (text.empty() || !record_) return;
    PubmedRecord& r = *record_;
    switch (c) {
      case Capture::pmid:
        if (r.pmid.empty()) r.pmid = text;
        break;
      case Capture::title:
        r.title = text;
        break;
      case Capture::section:
        // A labelled section reads "METHODS: We enrolled…"; an empty Label is treated like no
        // label.
        r.sections.push_back(label && !label->empty() ? *label + ": " + text : text);
        break;
      case Capture::journal_title:
        r.journal_title = text;
        break;
      case Capture::iso_abbreviation:
        r.iso_abbreviation = text;
        break;
      case Capture::last_name:
        last_name_ = text;
        break;
      case Capture::initials:
        initials_ = text;
        break;
      case Capture::collective_name:
        r.authors.push_back(text);
        break;
      case Capture::article_id:
        if (id_type == "doi")
          r.doi = text;
        else if (id_type == "pmc")
          r.pmc = text;
        break;
      case Capture::year:
        // A year that does not parse sets nullopt, erasing any value read earlier.
        r.entrez_year = read_decimal<int32_t>(text);
        break;
      case Capture::month:
        r.entrez_month = read_decimal<uint32_t>(text);
        break;
      case Capture::day:
        r.entrez_day = read_decimal<uint32_t>(text);
        break;
      case Capture::none:
        break;
    }
  }

  // Last name and initials are joined by a space: "Smith" and "JA" give "Smith JA". An Author with
  // neither adds nothing, while a CollectiveName was already added when its capture ended.
  void finish_author() {
    std::string name = last_name_;
    if (!initials_.empty()) {
      if (!name.empty()) name.push_back(' ');
      name += initials_;
    }
    if (!name.empty() && record_) record_->authors.push_back(std::move(name));
    in_author_ = false;
  }

  // The record is always cleared; an item is kept only when item_from_record accepts it.
  void finish_record() {
    if (!record_) return;
    std::optional<store::Item> item = item_from_record(*record_, address_, endpoints_);
    record_.reset();
    if (item) items_.push_back(std::move(*item));
  }

  // Both are held by reference and must outlive run. read_pubmed_articles keeps them only for the
  // length of the call.
  std::string_view address_;
  const base::ServiceEndpoints& endpoints_;

  // The number of elements open inside the current skipped subtree; 0 when not skipping.
  size_t skip_depth_ = 0;
  Capture capture_ = Capture::none;
  // The number of elements open inside the current capture, counting the captured element itself.
  size_t capture_depth_ = 0;
  std::string buffer_;
  html::InlineText inline_;
  bool in_journal_ = false;
  bool in_author_ = false;
  bool in_entrez_ = false;
  std::optional<PubmedRecord> record_;
  std::string last_name_;
  std::string initials_;
  std::optional<std::string> label_;
  std::optional<std::string> id_type_;
  std::vector<store::Item> items_;
};

}  // namespace

std::vector<store::Item> read_pubmed_articles(std::string_view body, std::string_view address,
                                              const base::ServiceEndpoints& endpoints) {
  return ArticleReader(address, endpoints).run(body);
}

}  // namespace tavlo::pubmed

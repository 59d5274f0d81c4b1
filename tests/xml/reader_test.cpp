#include "xml/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tavlo::xml {
namespace {

// The events of a whole document in a compact form, ending with the eof or the error.
std::string walk(std::string_view doc, bool trim = true) {
  Reader r(doc, Options{trim});
  std::string out;
  for (;;) {
    Event e = r.next();
    switch (e) {
      case Event::start: out.append("<").append(r.name()).append(">"); break;
      case Event::end: out.append("</").append(r.name()).append(">"); break;
      case Event::empty: out.append("<").append(r.name()).append("/>"); break;
      case Event::text: out.append("[").append(r.text()).append("]"); break;
      case Event::cdata: out.append("{").append(r.text()).append("}"); break;
      case Event::comment: out += "#"; break;
      case Event::pi: out += "?"; break;
      case Event::doctype: out += "!"; break;
      case Event::eof: return out;
      case Event::error: return out + "ERR " + r.error();
    }
  }
}

struct Case {
  const char* doc;
  const char* events;
};

TEST(XmlReader, EventTable) {
  const Case cases[] = {
      {"", ""},
      {"<a>x</a>", "<a>[x]</a>"},
      {"<a/>", "<a/>"},
      {"<a />", "<a/>"},
      {"<a x='1'/>", "<a/>"},
      {"<br/><b></b>", "<br/><b></b>"},
      {"\xEF\xBB\xBF<a/>", "<a/>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "?<a/>"},
      {"<!-- c --><a/><?pi x?>", "#<a/>?"},
      {"<!DOCTYPE rss><a/>", "!<a/>"},
      {"<!DOCTYPE rss [<!ENTITY e \"<b>\">]><a>&e;</a>", "!<a></a>"},
      {"<!doctype html><a/>", "!<a/>"},
      {"<a>  two words \n</a>", "<a>[two words]</a>"},
      {"<a> \n\t </a>", "<a></a>"},
      {"<a>x<!-- c -->y</a>", "<a>[x]#[y]</a>"},
      {"<a><![CDATA[ <b>&amp; ]]></a>", "<a>{ <b>&amp; }</a>"},
      {"<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a>[<>&'\"]</a>"},
      {"<a>&#233;&#xE9;&#x1F600;</a>", "<a>[\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80]</a>"},
      {"<a>&amp;eacute;</a>", "<a>[&eacute;]</a>"},
      // Pieces with undeclared entities or broken references are dropped whole.
      {"<a>Caf&eacute;</a>", "<a></a>"},
      {"<a>AT&T news</a>", "<a></a>"},
      {"<a>x &amp</a>", "<a></a>"},
      {"<a>&#xD800;</a>", "<a></a>"},
      {"<a>&#x110000;</a>", "<a></a>"},
      {"<a>&#X41;</a>", "<a></a>"},
      {"<a>&#;</a>", "<a></a>"},
      {"<a>&#0;</a>", "<a></a>"},
      {"<a>ok<b/>Caf&eacute;</a>", "<a>[ok]<b/></a>"},
      // A ">" inside a quoted attribute value does not end the tag.
      {"<a t=\"x>y\">z</a>", "<a>[z]</a>"},
      {"<p:x>1</p:x>", "<p:x>[1]</p:x>"},
      {"<a>1</a >", "<a>[1]</a>"},
      // Open elements at the end of the input are accepted.
      {"<rss><channel><item>x</item>", "<rss><channel><item>[x]</item>"},
      {"<a>tail text", "<a>[tail text]"},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.doc), c.events) << c.doc;
}

TEST(XmlReader, MessageTable) {
  const Case cases[] = {
      {"<a><b", "<a>ERR syntax error: tag not closed: `>` not found before end of input"},
      {"<a></a", "<a>ERR syntax error: tag not closed: `>` not found before end of input"},
      {"<", "ERR syntax error: tag not closed: `>` not found before end of input"},
      {"<a t='>", "ERR syntax error: tag not closed: `>` not found before end of input"},
      {"<a><!-- x", "<a>ERR syntax error: comment not closed: `-->` not found before end of input"},
      {"<a><!-", "<a>ERR syntax error: comment not closed: `-->` not found before end of input"},
      {"<a><![CDATA[x", "<a>ERR syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"<a><![CD", "<a>ERR syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"<!DOCTYPE html", "ERR syntax error: DOCTYPE not closed: `>` not found before end of input"},
      {"<!DOC", "ERR syntax error: DOCTYPE not closed: `>` not found before end of input"},
      {"<?xml version='1.0'", "ERR syntax error: processing instruction or xml declaration not closed: `?>` not found before end of input"},
      {"<a><!ELEMENT x>", "<a>ERR syntax error: unknown or missed symbol in markup"},
      {"<a><!x>", "<a>ERR syntax error: unknown or missed symbol in markup"},
      {"<a><name>x</title>", "<a><name>[x]ERR ill-formed document: expected `</name>`, but `</title>` was found"},
      {"<a></A>", "<a>ERR ill-formed document: expected `</a>`, but `</A>` was found"},
      {"<a></ a>", "<a>ERR ill-formed document: expected `</a>`, but `</ a>` was found"},
      {"</a>", "ERR ill-formed document: close tag `</a>` does not match any open tag"},
      {"<a/></a>", "<a/>ERR ill-formed document: close tag `</a>` does not match any open tag"},
      {"<!DOCTYPE>", "ERR ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
      {"<!DOCTYPE  >", "ERR ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type"},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.doc), c.events) << c.doc;
}

TEST(XmlReader, ErrorAndEofRepeat) {
  Reader r("</x>");
  EXPECT_EQ(r.next(), Event::error);
  EXPECT_EQ(r.next(), Event::error);
  Reader ok("<a/>");
  EXPECT_EQ(ok.next(), Event::empty);
  EXPECT_EQ(ok.next(), Event::eof);
  EXPECT_EQ(ok.next(), Event::eof);
}

TEST(XmlReader, UntrimmedTextKeepsWhiteSpace) {
  EXPECT_EQ(walk("<a> x <i>y</i> </a>", false), "<a>[ x ]<i>[y]</i>[ ]</a>");
  EXPECT_EQ(walk("<a>Caf&eacute;</a>", false), "<a></a>");
}

TEST(XmlReader, NamesDepthAndAttributes) {
  Reader r("<dc:creator a='1' xlink:href=\"h&amp;i\" bad noval=x k = 'v' broken=\"&nbsp;\"><b/></dc:creator>");
  ASSERT_EQ(r.next(), Event::start);
  EXPECT_EQ(r.name(), "dc:creator");
  EXPECT_EQ(r.local_name(), "creator");
  EXPECT_EQ(r.depth(), 1u);
  std::string seen;
  for (const Attribute& a : r.attributes()) seen += std::string(a.name) + "=" + std::string(a.raw) + ";";
  EXPECT_EQ(seen, "a=1;xlink:href=h&amp;i;k=v;broken=&nbsp;;");
  ASSERT_EQ(r.next(), Event::empty);
  EXPECT_EQ(r.depth(), 1u);
  ASSERT_EQ(r.next(), Event::end);
  EXPECT_EQ(r.depth(), 0u);

  Reader e("<link href='x' rel='self'/>");
  ASSERT_EQ(e.next(), Event::empty);
  EXPECT_EQ(e.name(), "link");
}

// offset() and end_offset() bracket each event, so the markup inside an
// element runs from the end of its start tag to the start of its end tag.
TEST(XmlReader, OffsetsBracketEachEvent) {
  const std::string_view doc = "\xEF\xBB\xBF<a k='>'> x <b/><![CDATA[c]]></a>";
  Reader r(doc, Options{.trim_text = true});
  std::string seen;
  for (Event e; (e = r.next()) != Event::eof && e != Event::error;)
    seen.append("[").append(doc.substr(r.offset(), r.end_offset() - r.offset())).append("]");
  EXPECT_EQ(seen, "[<a k='>'>][ x ][<b/>][<![CDATA[c]]>][</a>]");
  EXPECT_EQ(r.end_offset(), doc.size());
}

TEST(XmlReader, DeepNestingDoesNotCrash) {
  const size_t depth = 200000;
  std::string doc;
  for (size_t i = 0; i < depth; ++i) doc += "<d>";
  doc += "x";
  for (size_t i = 0; i < depth; ++i) doc += "</d>";
  Reader r(doc);
  size_t starts = 0, ends = 0, max_depth = 0;
  for (Event e; (e = r.next()) != Event::eof;) {
    ASSERT_NE(e, Event::error) << r.error();
    starts += e == Event::start;
    ends += e == Event::end;
    max_depth = std::max(max_depth, r.depth());
  }
  EXPECT_EQ(starts, depth);
  EXPECT_EQ(ends, depth);
  EXPECT_EQ(max_depth, depth);
}

TEST(XmlReader, UnescapeTable) {
  const std::pair<const char*, const char*> ok[] = {
      {"plain", "plain"}, {"a&amp;b", "a&b"}, {"&#65;&#x42;", "AB"}, {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"}};
  for (auto [in, want] : ok) {
    std::string out;
    EXPECT_TRUE(unescape(in, out)) << in;
    EXPECT_EQ(out, want);
  }
  for (const char* bad : {"&", "a & b", "&nbsp;", "&#+65;", "&#-65;", "&#99999999999;", "&#x;", "&AMP;"}) {
    std::string out;
    EXPECT_FALSE(unescape(bad, out)) << bad;
  }
}

}  // namespace
}  // namespace tavlo::xml

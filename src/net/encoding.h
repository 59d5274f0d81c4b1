#pragma once
// The bytes of a response as text, in the encoding they declare.

#include <string>
#include <string_view>

namespace tavlo::net {

// `body` as UTF-8. The encoding is, in this order: the one its byte-order
// mark names (UTF-8, UTF-16 or UTF-32), or the first bytes of an XML
// document in UTF-16 or UTF-32 without one; the charset parameter of
// `content_type` (the Content-Type header's value, empty when there is
// none); the encoding of an XML declaration at its start. Names are labels
// as browsers know them (base/charset.h). A name is passed over when it is
// unknown, or when its encoding does not read the ASCII the body begins with
// as written (UTF-16 named for an ASCII body). A charset of UTF-8 holds for a
// body that is valid UTF-8; for one that is not, an encoding its declaration
// names wins, unless the body is UTF-8 in the main. Failing all of these the
// body is read as UTF-8 with each ill-formed sequence replaced by U+FFFD. A
// byte-order mark stays at the start of the text as U+FEFF.
std::string decode_body(std::string_view body, std::string_view content_type);

// The charset parameter of a Content-Type value, its quotes (double or
// single) removed; empty when none.
std::string_view content_type_charset(std::string_view content_type);

// The encoding named by the XML declaration at the start of `body` (blanks
// before it allowed); empty when there is none.
std::string_view declared_xml_encoding(std::string_view body);

}  // namespace tavlo::net

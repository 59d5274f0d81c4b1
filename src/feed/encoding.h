#pragma once
// The bytes of a response as text, in the encoding they declare.

#include <string>
#include <string_view>

namespace tavlo::feed {

// `body` as UTF-8. The encoding is the one its byte-order mark names, else
// the charset parameter of `content_type` (the Content-Type header's value,
// empty when there is none), else the encoding of an XML declaration at its
// start. With none of these, or a name no converter knows, the body is read
// as UTF-8 with each ill-formed sequence replaced by U+FFFD. A byte-order
// mark stays at the start of the text as U+FEFF.
std::string decode_body(std::string_view body, std::string_view content_type);

// The charset parameter of a Content-Type value, unquoted; empty when none.
std::string_view content_type_charset(std::string_view content_type);

// The encoding named by the XML declaration at the start of `body` (blanks
// before it allowed); empty when there is none.
std::string_view declared_xml_encoding(std::string_view body);

}  // namespace tavlo::feed

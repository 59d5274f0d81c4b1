#pragma once
// What a research service (PubMed, arXiv, Europe PMC) did when its answer,
// given with a status of success, is not the kind that was asked for, said
// so that a reader can use it: "PubMed answered with an HTML page".

#include <optional>
#include <string>
#include <string_view>

namespace tavlo::pubmed {

// `text` on one line (white space collapsed, control characters dropped),
// cut at a character's start to at most `limit` bytes, with "…" when cut.
std::string shown_text(std::string_view text, size_t limit = 200);

// An XML answer that ends inside an element or inside a tag.
bool xml_cut_short(std::string_view body);

enum class AnswerKind { json, xml };

// Why `body` is no answer of the expected kind, or nullopt when nothing
// better than the reader's own message can be said. In order: an empty
// answer; the service's own error (an ERROR element, as NCBI sends it, or a
// JSON "error": "PubMed refused the request: API rate limit exceeded"); an
// HTML page; XML where JSON was asked for, or JSON where XML was; an answer
// cut short; plain text, shown.
std::optional<std::string> answer_fault(std::string_view service, std::string_view body, AnswerKind expected);

}  // namespace tavlo::pubmed

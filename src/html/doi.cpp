#include "html/doi.h"

#include "base/unicode.h"
#include "base/utf8.h"
#include "html/text.h"

namespace tavlo::html {

std::optional<std::string> extract_doi(std::string_view text) {
  std::string_view t = trim_white_space(text);
  for (size_t from = 0;;) {
    size_t at = t.find("10.", from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 3;  // a failed match resumes right after its "."
    size_t i = at + 3;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    size_t digits = i - (at + 3);
    if (digits < 4 || digits > 9 || i >= t.size() || t[i] != '/') continue;
    size_t end = i + 1;
    while (end < t.size()) {
      size_t next = end;
      if (base::is_white_space(base::decode_utf8(t, next))) break;
      end = next;
    }
    while (end > i + 1 && (t[end - 1] == '.' || t[end - 1] == ',')) --end;
    // An empty suffix, also one left empty by the stripping, is no DOI.
    if (end == i + 1) continue;
    return std::string(t.substr(at, end - at));
  }
}

}  // namespace tavlo::html

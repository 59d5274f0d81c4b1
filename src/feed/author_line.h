#pragma once
// The author line of an article: the author texts a feed gives for it, cut
// into names at "," ";" " and " " & ", each name once whatever its letter
// case, joined by ", ".

#include <string>
#include <vector>

namespace tavlo::feed {

// The author line of `authors` (texts as the document holds them, references
// not yet resolved), in order, the form met first winning; empty for none.
std::string author_line(const std::vector<std::string>& authors);

}  // namespace tavlo::feed

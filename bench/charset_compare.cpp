// Sets the program's decoders beside a browser's reading of the same probes
// (written by charset_reference.mjs): for every encoding, how many probes
// read differently, and the first of them. Run by hand:
//
//   charset_compare DIR [NAME=ICU-CONVERTER ...]
//
// A NAME=ICU-CONVERTER argument reads NAME's probes with that ICU converter
// instead, to weigh one converter against another.

#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/utf8.h"

namespace {

// Reads the whole file as raw bytes, with no newline translation, so the probes reach the decoders
// exactly as they were written.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads with a named ICU converter, unmappable input as U+FFFD.
std::string read_with(const std::string& bytes, const std::string& converter) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter.c_str(), &err);
  // The marker is a single line, so main will usually report this name as not lining up rather
  // than compare probes.
  if (U_FAILURE(err)) return "(no such converter)";
  const UChar sub = 0xFFFD;
  ucnv_setSubstString(cnv, &sub, 1, &err);
  // ICU calls return at once if err already holds a failure, so a refused substitute must not stop
  // the conversion.
  err = U_ZERO_ERROR;  // some converters keep their own substitute
  // Room for two UTF-16 units per input byte, plus slack.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  const int32_t n = ucnv_toUChars(cnv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &err);
  ucnv_close(cnv);
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    char32_t c = units[i];
    // Joins a surrogate pair into one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600; a lone surrogate becomes U+FFFD so that append_utf8 never sees one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    tavlo::base::append_utf8(out, c);
  }
  return out;
}

// Splits on '\n' and always keeps the last piece, so "a\nb\n" gives "a", "b" and "", and an empty
// string gives one empty line; both readings go through it, so their counts compare.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t lf; (lf = s.find('\n', from)) != std::string::npos; from = lf + 1)
    out.push_back(s.substr(from, lf - from));
  out.push_back(s.substr(from));
  return out;
}

// The probes of NAME.in, cut where their line feeds are.
std::vector<std::string> probes(const std::string& bytes, bool utf16be, bool utf16le) {
  std::vector<std::string> out;
  std::string cur;
  // UTF-16 input is walked in two-byte units, and only a whole unit is a line feed (0A 00
  // little-endian, 00 0A big-endian), so an 0A byte inside another character does not cut.
  const size_t step = utf16be || utf16le ? 2 : 1;
  for (size_t i = 0; i + step <= bytes.size(); i += step) {
    std::string unit = bytes.substr(i, step);
    const bool lf =
        step == 1 ? unit == "\n" : (utf16le ? unit == std::string("\n\0", 2) : unit == std::string("\0\n", 2));
    if (lf) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += unit;
    }
  }
  // An odd trailing byte of a UTF-16 file, skipped by the loop, joins the last probe.
  cur += bytes.substr(bytes.size() - bytes.size() % step);
  out.push_back(cur);
  return out;
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

std::string code_points(const std::string& s) {
  std::string out;
  char b[16];
  for (size_t pos = 0; pos < s.size();) {
    // Prints each code point as U+XXXX, e.g. "é" as U+00E9; the loop relies on decode_utf8 moving
    // pos past the sequence it reads.
    std::snprintf(b, sizeof b, "%sU+%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(tavlo::base::decode_utf8(s, pos)));
    out += b;
  }
  return out.empty() ? "(nothing)" : out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: charset_compare DIR [NAME=ICU-CONVERTER ...]\n");
    return 2;
  }
  // Maps NAME to an ICU converter; arguments without '=' are ignored.
  std::map<std::string, std::string> with;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    if (eq != std::string::npos) with[a.substr(0, eq)] = a.substr(eq + 1);
  }
  std::map<std::string, std::filesystem::path> inputs;
  // Each NAME.in has its browser reading in NAME.out; the map keeps names in sorted order.
  for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
    if (entry.path().extension() == ".in") inputs[entry.path().stem().string()] = entry.path();
  int total = 0;
  for (const auto& [name, in_path] : inputs) {
    // Once any converter is named, only the named encodings are checked.
    if (!with.empty() && !with.count(name)) continue;
    auto encoding = tavlo::base::encoding_for_label(name);
    if (!encoding) {
      std::printf("%s: no such label\n", name.c_str());
      continue;
    }
    const std::string bytes = read_file(in_path);
    std::filesystem::path out_path = in_path;
    const std::string want = read_file(out_path.replace_extension(".out"));
    const std::string got = with.count(name) ? read_with(bytes, with[name]) : tavlo::base::decode(bytes, *encoding);
    const auto g = lines(got), w = lines(want);
    // The raw probes are cut again here only to print the bytes of a differing probe in hex.
    const auto p =
        probes(bytes, *encoding == tavlo::base::Encoding::utf16be, *encoding == tavlo::base::Encoding::utf16le);
    if (g.size() != w.size()) {
      std::printf("%s: %zu lines against %zu: the readings do not line up\n", name.c_str(), g.size(), w.size());
      ++total;
      continue;
    }
    size_t differ = 0, shown = 0, errors_only = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      if (g[i] == w[i]) continue;
      ++differ;
      // A difference in how an ill-formed sequence is replaced, not in a mapping.
      if (g[i].find("\uFFFD") != std::string::npos && w[i].find("\uFFFD") != std::string::npos) ++errors_only;
      // With ALL set in the environment nearly every difference is printed, otherwise the first
      // 12.
      if (shown++ < (getenv("ALL") ? 1000000 : 12))
        std::printf("  %s %s: ours %s, browser %s\n", name.c_str(), i < p.size() ? hex(p[i]).c_str() : "?",
                    code_points(g[i]).c_str(), code_points(w[i]).c_str());
    }
    std::printf("%s%s: %zu of %zu probes differ (%zu only in how an error is replaced)\n", name.c_str(),
                with.count(name) ? (" with " + with[name]).c_str() : "", differ, w.size(), errors_only);
    // Counts encodings with any difference; together with misaligned ones it makes the exit status
    // 1.
    total += differ != 0;
  }
  return total ? 1 : 0;
}

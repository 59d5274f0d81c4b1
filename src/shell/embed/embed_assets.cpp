// Build tool: compresses every page file with brotli and writes one C++
// source holding the bytes, a perfect-hash slot table over the paths, the
// shell's own page scripts with the hashes the page policy admits them by,
// and the default window icon decoded from its PNG. Nothing is read from the
// page folder when the program runs.
//
//   tavlo_embed --out FILE --ui DIR --icon PNG [--script FILE]...

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/path_hash.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "tavlo_embed: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_text(std::string_view path) {
  for (auto ext : {".html", ".css", ".js", ".mjs", ".json", ".svg", ".txt"}) {
    if (ends_with(path, ext)) return true;
  }
  return false;
}

std::string brotli(const std::string& data, bool text) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli refused to compress");
  }
  out.resize(out_size);
  return out;
}

std::string base64(const unsigned char* data, size_t n) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < n) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += i + 1 < n ? k[(v >> 6) & 63] : '=';
    out += i + 2 < n ? k[v & 63] : '=';
  }
  return out;
}

// The policy's hash-source of a script text.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr)) fail("sha256 failed");
  return "'sha256-" + base64(digest, len) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The texts of a page's inline scripts (script elements without src).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(pos, tag_end - pos);
    size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src") != std::string::npos || tag.find("\tsrc") != std::string::npos ||
                   tag.find("\nsrc") != std::string::npos;
    if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 1;
  }
  return out;
}

// A PNG of 8-bit RGBA or RGB, not interlaced (the icons are ours), as RGBA rows.
std::vector<unsigned char> decode_png(const std::string& png, uint32_t& width, uint32_t& height) {
  static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (png.size() < 8 || std::memcmp(png.data(), sig, 8) != 0) fail("icon is not a PNG");
  auto be32 = [&](size_t at) {
    if (at + 4 > png.size()) fail("icon PNG is cut short");
    auto b = reinterpret_cast<const unsigned char*>(png.data()) + at;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  size_t pos = 8;
  int colour = -1;
  std::string idat;
  while (pos + 8 <= png.size()) {
    uint32_t len = be32(pos);
    std::string type = png.substr(pos + 4, 4);
    if (pos + 12 + len > png.size()) fail("icon PNG chunk is cut short");
    const char* body = png.data() + pos + 8;
    if (type == "IHDR") {
      width = be32(pos + 8);
      height = be32(pos + 12);
      int depth = static_cast<unsigned char>(body[8]);
      colour = static_cast<unsigned char>(body[9]);
      if (depth != 8 || (colour != 6 && colour != 2) || body[12] != 0) fail("icon PNG must be 8-bit RGB(A), not interlaced");
    } else if (type == "IDAT") {
      idat.append(body, len);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + len;
  }
  if (colour < 0 || width == 0 || height == 0 || width > 4096 || height > 4096) fail("icon PNG has no usable header");
  size_t channels = colour == 6 ? 4 : 3;
  size_t stride = width * channels;
  std::vector<unsigned char> raw((stride + 1) * height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_len != raw.size()) {
    fail("icon PNG data does not inflate");
  }
  std::vector<unsigned char> cur(stride), prev(stride, 0), rgba;
  rgba.reserve(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* line = raw.data() + y * (stride + 1);
    int filter = line[0];
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= channels ? cur[x - channels] : 0;
      int b = prev[x];
      int c = x >= channels ? prev[x - channels] : 0;
      int v = line[1 + x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: fail("icon PNG has an unknown filter");
      }
      cur[x] = static_cast<unsigned char>(v);
    }
    for (uint32_t x = 0; x < width; ++x) {
      rgba.push_back(cur[x * channels]);
      rgba.push_back(cur[x * channels + 1]);
      rgba.push_back(cur[x * channels + 2]);
      rgba.push_back(channels == 4 ? cur[x * channels + 3] : 255);
    }
    std::swap(cur, prev);
  }
  return rgba;
}

void write_bytes(std::ostream& out, const std::string& name, const unsigned char* data, size_t n) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < n; ++i) {
    if (i % 20 == 0) out << "\n ";
    out << ' ' << unsigned(data[i]) << ',';
  }
  if (n == 0) out << "0";
  out << "\n};\n";
}

// A C++ string literal with every byte outside a plain set written in octal.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '-' || c == '_' || c == ' ' || c == '\'' || c == '+' || c == '=') {
      out += char(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

struct File {
  std::string path;
  std::string stored;
  size_t original = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> out_path, ui_dir, icon_path;
  std::vector<fs::path> scripts;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--out") out_path = argv[i + 1];
    else if (flag == "--ui") ui_dir = argv[i + 1];
    else if (flag == "--icon") icon_path = argv[i + 1];
    else if (flag == "--script") scripts.emplace_back(argv[i + 1]);
    else fail("unknown option " + std::string(flag));
  }
  if (!out_path || !ui_dir || !icon_path) fail("usage: tavlo_embed --out FILE --ui DIR --icon PNG [--script FILE]...");

  std::vector<File> files;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  if (fs::is_directory(*ui_dir)) {
    for (const auto& e : fs::recursive_directory_iterator(*ui_dir)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), *ui_dir).generic_string();
      bool hidden = false;
      for (const auto& part : fs::path(rel)) hidden = hidden || part.string().starts_with(".");
      if (hidden) continue;
      File f;
      f.path = "/" + rel;
      std::string data = read_file(e.path());
      f.original = data.size();
      f.stored = brotli(data, is_text(f.path));
      if (ends_with(f.path, ".html")) {
        std::vector<std::string> hashes;
        for (const auto& s : inline_scripts(data)) hashes.push_back(sha256_source(s));
        page_hashes.emplace_back(f.path, std::move(hashes));
      }
      files.push_back(std::move(f));
    }
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  std::sort(page_hashes.begin(), page_hashes.end());

  // A power-of-two table at least twice the number of files, and the first
  // seed under which no two paths share a slot.
  size_t slots = 8;
  while (slots < files.size() * 2) slots *= 2;
  uint32_t seed = 0;
  std::vector<int32_t> table;
  for (;;) {
    bool found = false;
    for (uint32_t s = 0; s < 1'000'000 && !found; ++s) {
      table.assign(slots, -1);
      bool clash = false;
      for (size_t i = 0; i < files.size() && !clash; ++i) {
        auto& slot = table[tavlo::shell::path_hash(s, files[i].path) & (slots - 1)];
        if (slot >= 0) clash = true;
        slot = static_cast<int32_t>(i);
      }
      if (!clash) {
        seed = s;
        found = true;
      }
    }
    if (found) break;
    slots *= 2;
  }

  uint32_t icon_w = 0, icon_h = 0;
  auto icon = decode_png(read_file(*icon_path), icon_w, icon_h);

  std::ostringstream out;
  out << "// Generated by tavlo_embed from the page folder; do not edit.\n"
         "#include \"shell/assets_data.h\"\n\n"
         "namespace tavlo::shell::generated {\nnamespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    write_bytes(out, "kData" + std::to_string(i), reinterpret_cast<const unsigned char*>(files[i].stored.data()),
                files[i].stored.size());
  }
  std::vector<std::string> script_hashes;
  for (size_t i = 0; i < scripts.size(); ++i) {
    std::string text = read_file(scripts[i]);
    script_hashes.push_back(sha256_source(text));
    write_bytes(out, "kScript" + std::to_string(i), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    out << "constexpr size_t kScript" << i << "Size = " << text.size() << ";\n";
  }
  for (size_t i = 0; i < page_hashes.size(); ++i) {
    out << "const std::string_view kPage" << i << "[] = {";
    for (const auto& h : page_hashes[i].second) out << literal(h) << ", ";
    out << "\"\"};\n";
  }
  out << "}  // namespace\n\n";

  out << "const StoredFile kFiles[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "  {" << literal(files[i].path) << ", kData" << i << ", " << files[i].stored.size() << ", "
        << files[i].original << "},\n";
  }
  if (files.empty()) out << "  {\"\", nullptr, 0, 0},\n";
  out << "};\nconst size_t kFileCount = " << files.size() << ";\n";
  out << "const int32_t kSlots[] = {";
  for (size_t i = 0; i < table.size(); ++i) out << (i % 16 == 0 ? "\n " : "") << ' ' << table[i] << ',';
  out << "\n};\nconst size_t kSlotCount = " << table.size() << ";\nconst uint32_t kSeed = " << seed << ";\n\n";

  out << "const PageHashes kPageHashes[] = {\n";
  for (size_t i = 0; i < page_hashes.size(); ++i) {
    out << "  {" << literal(page_hashes[i].first) << ", kPage" << i << ", " << page_hashes[i].second.size() << "},\n";
  }
  if (page_hashes.empty()) out << "  {\"\", nullptr, 0},\n";
  out << "};\nconst size_t kPageHashCount = " << page_hashes.size() << ";\n\n";

  out << "const std::string_view kShellScripts[] = {\n";
  for (size_t i = 0; i < scripts.size(); ++i) {
    out << "  std::string_view(reinterpret_cast<const char*>(kScript" << i << "), kScript" << i << "Size),\n";
  }
  if (scripts.empty()) out << "  {},\n";
  out << "};\nconst std::string_view kShellScriptHashes[] = {\n";
  for (const auto& h : script_hashes) out << "  " << literal(h) << ",\n";
  if (scripts.empty()) out << "  {},\n";
  out << "};\nconst size_t kShellScriptCount = " << scripts.size() << ";\n\n";

  write_bytes(out, "kDefaultIcon", icon.data(), icon.size());
  out << "const uint32_t kDefaultIconWidth = " << icon_w << ";\nconst uint32_t kDefaultIconHeight = " << icon_h
      << ";\n\n}  // namespace tavlo::shell::generated\n";

  // Written only when changed, so an unchanged page costs no rebuild.
  std::string text = out.str();
  if (fs::exists(*out_path) && read_file(*out_path) == text) return 0;
  fs::create_directories(out_path->parent_path());
  std::ofstream f(*out_path, std::ios::binary);
  f << text;
  if (!f) fail("cannot write " + out_path->string());
  return 0;
}

// Build tool: the application icon in the icon theme's layout. Reads the
// pictures of the project's icon (PNG files, and the PNG images of an ICO
// icon group) and writes DIR/NxN/apps/NAME.png for each size asked for: the
// picture drawn at that size when there is one, else the smallest larger one
// scaled down. Every image is decoded and written anew through gdk-pixbuf,
// so what lands in the theme is a PNG of exactly its size.
//
//   tavlo_theme_icons --out DIR --name NAME --size N... --source FILE...

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "tavlo_theme_icons: " << what << std::endl;
  std::exit(1);
}

std::vector<unsigned char> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

GdkPixbuf* decode(const unsigned char* data, size_t size, const std::string& what) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) fail("no PNG loader: " + std::string(error != nullptr ? error->message : "unknown"));
  if (!gdk_pixbuf_loader_write(loader, data, size, &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    fail(what + " does not decode as PNG: " + (error != nullptr ? error->message : "unknown"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) fail(what + " holds no picture");
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

uint32_t le(const std::vector<unsigned char>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
  return v;
}

// The square pictures of one source file, by size.
void add_pictures(const fs::path& file, std::map<int, GdkPixbuf*>& by_size) {
  const auto bytes = read_file(file);
  std::vector<GdkPixbuf*> found;
  if (file.extension() == ".ico") {
    if (bytes.size() < 6 || le(bytes, 0, 2) != 0 || le(bytes, 2, 2) != 1) fail(file.string() + " is no icon group");
    const uint32_t count = le(bytes, 4, 2);
    if (bytes.size() < 6 + 16 * size_t(count)) fail(file.string() + ": its directory is cut short");
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = 6 + 16 * size_t(i);
      const uint32_t size = le(bytes, entry + 8, 4), offset = le(bytes, entry + 12, 4);
      if (size_t(offset) + size > bytes.size()) fail(file.string() + ": image " + std::to_string(i) + " is cut short");
      found.push_back(decode(bytes.data() + offset, size, file.string() + " image " + std::to_string(i)));
    }
  } else {
    found.push_back(decode(bytes.data(), bytes.size(), file.string()));
  }
  for (GdkPixbuf* p : found) {
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    if (w != h) fail(file.string() + ": a picture of " + std::to_string(w) + " x " + std::to_string(h) + " is not square");
    if (by_size.count(w) != 0) {
      g_object_unref(p);  // the first source given wins
      continue;
    }
    by_size[w] = p;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, name;
  std::vector<int> sizes;
  std::vector<fs::path> sources;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--out") out = value;
    else if (flag == "--name") name = value;
    else if (flag == "--size") sizes.push_back(std::atoi(value.c_str()));
    else if (flag == "--source") sources.push_back(value);
    else fail("unknown argument " + flag);
  }
  if (argc % 2 != 1 || out.empty() || name.empty() || sizes.empty() || sources.empty()) {
    fail("usage: tavlo_theme_icons --out DIR --name NAME --size N... --source FILE...");
  }
  std::map<int, GdkPixbuf*> by_size;
  for (const auto& s : sources) add_pictures(s, by_size);

  for (int size : sizes) {
    if (size <= 0) fail("a size must be a positive number of pixels");
    auto drawn = by_size.lower_bound(size);
    if (drawn == by_size.end()) fail("no picture of " + std::to_string(size) + " pixels or more to make it from");
    GdkPixbuf* picture = drawn->first == size ? GDK_PIXBUF(g_object_ref(drawn->second))
                                              : gdk_pixbuf_scale_simple(drawn->second, size, size, GDK_INTERP_HYPER);
    if (picture == nullptr) fail("no memory to scale a picture to " + std::to_string(size) + " pixels");
    const fs::path folder = fs::path(out) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail("cannot make " + folder.string() + ": " + ec.message());
    const std::string file = (folder / (name + ".png")).string();
    GError* error = nullptr;
    if (!gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr)) {
      fail("cannot write " + file + ": " + (error != nullptr ? error->message : "unknown"));
    }
    g_object_unref(picture);
  }
  for (auto& [size, picture] : by_size) g_object_unref(picture);
  return 0;
}

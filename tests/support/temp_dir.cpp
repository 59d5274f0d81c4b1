/*
 * Creates a uniquely named folder under the system temporary directory and removes it, contents
 * and all, on destruction; it also reads fixtures from the TAVLO_TEST_DATA folder.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavlo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavlo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside the buffer itself, so `pattern` then holds the created
  // name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps removal failures from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string read_test_data(const std::string& name) {
  std::ifstream in(std::string(TAVLO_TEST_DATA) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data: " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tavlo::testing

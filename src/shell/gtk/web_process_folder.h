#pragma once
// Where the window's module in the web process is loaded from.

#include <filesystem>
#include <optional>

namespace tavlo::shell::gtk {

// The folder whose modules WebKit loads into the page's process, for the
// program file `program` (the process's own, /proc/self/exe). A program
// inside the build's folder `build` (the program built there, its tests and
// benchmarks) takes the build's module folder `built`; any other program,
// an installed one, the folder `installed` relative to its own folder (the
// installed layout, where bin/ and the module's folder keep their places
// under any prefix). Neither looks in the other's place: an installed
// program never loads a module from a build folder that may since hold
// another version, and a program of the build never one installed beside a
// bin/ above it. None when the program's own place is not known.
std::optional<std::filesystem::path> web_process_folder(const std::filesystem::path& program,
                                                        const std::filesystem::path& build,
                                                        const std::filesystem::path& built,
                                                        const std::filesystem::path& installed);

// The same for this process, with the folders the build wrote into the
// program; none when /proc/self/exe cannot be read.
std::optional<std::filesystem::path> own_web_process_folder();

}  // namespace tavlo::shell::gtk

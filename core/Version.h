// The tool's own version, as the build names it (the project version in the top CMakeLists.txt,
// the one place it is written).
#pragma once

namespace vestrel {

// "major.minor.patch", for example "1.0.0".
const char* ToolVersion();

}  // namespace vestrel

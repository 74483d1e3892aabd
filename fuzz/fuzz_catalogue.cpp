// The catalogue operations over damaged files: the input is written as settings.db3, then the
// start-up check, the version list, the program query and the release decoding run on it. They
// must end in a result text or do nothing, never crash, and the list must never show a hidden
// label.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/State.h"
#include "core/Texts.h"
#include "firmware/Catalogue.h"
#include "firmware/Release.h"
#include "tests/support/FakeScreen.h"

using namespace vestrel;

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vestrel-fuzz-catalogue-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path.string() + "/";
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + kCatalogueFileName;
  std::filesystem::remove(path + "-journal");
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }

  SessionState state;
  testing::FakeScreen screen;
  LanguageTexts texts;
  CheckDatabase(state, screen, texts, Folder());
  state.FamilyTitle = "AIRPLANE";
  state.ControllerName = "EMU-40A";
  state.DbPath = path;
  LoadSoftwareList(state, screen);
  for (const std::string& label : screen.software)
    if (IsHiddenLabel(label)) std::abort();
  if ((screen.SoftwareCount() > 0) != (screen.SoftwareIndex() == 0)) std::abort();

  for (const char* label : {"V2.10", "V3.00@"}) {
    const ReleaseImages release = ReadReleaseImages(path, "EMU-40A", "AIRPLANE", label, {});
    if (release.result.empty() && (release.image1.empty() || release.image2.empty())) std::abort();
  }
  return 0;
}

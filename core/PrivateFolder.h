// Folders that hold what the tool keeps for the user alone: the state folder (unfinished
// upgrades, settings kept before a change, logs saved after a failure), its logs/ folder, and the
// runtime folder of the adaptor locks and the single-instance guard. Another user who could plant
// or read files there could make the tool obey a forged record, delete the user's files through a
// link, or keep every run from taking the adaptor; so such a folder is used only when it is a real
// folder (not a symbolic link), owned by the user and closed to everyone else (mode 0700).
#pragma once

#include <string>

#include "core/Texts.h"

namespace vestrel {

struct FolderCheck {
  bool usable = false;
  // Why the folder is not used, for the user (lang.ini, the folder named); "" when usable.
  std::string problem;
};

// Makes `folder` when it is missing (missing folders above it too, each with mode 0700) and says
// whether it can be used. An existing folder is never changed: one that is open to others, owned
// by another user or a symbolic link is refused, and the caller carries on without what it would
// have kept there.
FolderCheck CheckPrivateFolder(const std::string& folder, const LanguageTexts& texts);

// The folder of the per-user locks and sockets: $XDG_RUNTIME_DIR when it is set and private,
// else the user's own "vestrel-<uid>" folder in the shared temporary folder (made when missing;
// should another user hold that name, the next of a few fixed names, so that every program of
// the user agrees on the folder). Without a trailing separator; "" when none can be had.
std::string PrivateRuntimeFolder();

}  // namespace vestrel

// The ESC's identification block: driver version, controller name and family title, 16 bytes
// each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Texts.h"

#include "core/Text.h"

namespace vestrel {

struct EscIdentity {
  std::string DriverVersion;
  std::string ControllerName;
  std::string FamilyTitle;
};

constexpr size_t kIdentityFieldSize = 16;

// The text of one 16-byte field: up to the first zero byte (or all 16), with every leading and
// trailing character of code 0x20 or below removed.
std::string IdentityField(const uint8_t* field);

// Parses the first 48 bytes of the identification reply.
EscIdentity ParseIdentity(const uint8_t* block);

// The part of the driver version that the Device menu shows: from the second character, as many
// characters as the 1-based position of the first "." plus one (the second character alone when
// there is no point), cut at the end of the text.
std::string VersionPart(const std::string& driverVersion);

}  // namespace vestrel

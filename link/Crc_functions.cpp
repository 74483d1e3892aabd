/*
 * Builds 256-entry CRC-16 tables by running each byte value through eight
 * most-significant-bit-first shift steps, and computes link CRCs from a table for 0x1021 built on
 * first use. The table that BuildCrcTable fills is kept apart from it, so Crc16 never depends on
 * that table.
 */
#include "link/Crc_functions.h"

namespace vestrel {
namespace {

constexpr uint16_t kLinkPolynomial = 0x1021;

CrcTableType MakeTable(uint16_t poly) {
  CrcTableType table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    uint16_t crc = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if ((c ^ crc) & 0x8000)
        crc = static_cast<uint16_t>((crc << 1) ^ poly);
      else
        crc = static_cast<uint16_t>(crc << 1);
      c = static_cast<uint16_t>(c << 1);
    }
    table[i] = crc;
  }
  return table;
}

CrcTableType& ModuleTable() {
  static CrcTableType table{};
  return table;
}

// Built once: the link only ever uses one polynomial, and rebuilding it per call changes nothing.
const CrcTableType& LinkTable() {
  static const CrcTableType table = MakeTable(kLinkPolynomial);
  return table;
}

}  // namespace

void BuildCrcTable(uint16_t poly) {
  ModuleTable() = MakeTable(poly);
}

const CrcTableType& CrcTable() {
  return ModuleTable();
}

uint16_t Crc16(const uint8_t* data, uint32_t count) {
  const CrcTableType& table = LinkTable();
  uint16_t crc = 0;
  for (uint32_t i = 0; i < count; ++i)
    crc = static_cast<uint16_t>(table[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
  return crc;
}

}  // namespace vestrel

// CRC-16 of the ESC link: CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no
// final XOR), table driven.
#pragma once

#include <array>
#include <cstdint>

namespace vestrel {

// 256 entries, each a 16-bit CRC held in a 32-bit word (upper half zero).
using CrcTableType = std::array<uint32_t, 256>;

// Fills the module's table `CrcTable()` for the generator polynomial `poly`.
void BuildCrcTable(uint16_t poly);
// The table last built by BuildCrcTable (all zero before the first call).
const CrcTableType& CrcTable();

// CRC-16 over `count` bytes at `data` (a count of 0 gives 0; `data` may then be null). Always uses
// the polynomial 0x1021, whatever BuildCrcTable was last called with.
uint16_t Crc16(const uint8_t* data, uint32_t count);

}  // namespace vestrel

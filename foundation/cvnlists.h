// Container growth rule and the string hash shared by the containers and hash tables.
#pragma once

#include <cstdint>
#include <string_view>

// The growth rule of every container: ARequested rounded up to a multiple of the larger of ACapacity / 2 and ABlock
// (ARequested itself when it is such a multiple).
int ComputeCapacity(int ACapacity, int ARequested, int ABlock);
int64_t ComputeCapacity64(int64_t ACapacity, int64_t ARequested, int64_t ABlock);
int RoundUpToMultiple(int AValue, int AStep);

// Reflected CRC-32 (IEEE 802.3) register over the UTF-16 units, high byte first, started at 0xFFFFFFFF and not
// inverted at the end. The bucket hash of the string-keyed tables.
uint32_t HashString(std::u16string_view AText);
// The same register over bytes: the stream CRC-32 (the complement of the usual CRC-32). ARegister continues a run.
uint32_t UpdateCRC32(uint32_t ARegister, const void* AData, size_t ASize);

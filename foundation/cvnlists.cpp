// Container growth rule and the string hash.
#include "foundation/cvnlists.h"

#include <array>

namespace {

const std::array<uint32_t, 256> CRC32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

} // namespace

int RoundUpToMultiple(int AValue, int AStep)
{
    if (AStep <= 0)
        return AValue;
    return ((AValue + AStep - 1) / AStep) * AStep;
}

int ComputeCapacity(int ACapacity, int ARequested, int ABlock)
{
    const int step = ACapacity / 2 > ABlock ? ACapacity / 2 : ABlock;
    return RoundUpToMultiple(ARequested, step);
}

int64_t ComputeCapacity64(int64_t ACapacity, int64_t ARequested, int64_t ABlock)
{
    const int64_t step = ACapacity / 2 > ABlock ? ACapacity / 2 : ABlock;
    if (step <= 0)
        return ARequested;
    return ((ARequested + step - 1) / step) * step;
}

uint32_t HashString(std::u16string_view AText)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char16_t c : AText) {
        crc = CRC32Table[(crc ^ (c >> 8)) & 0xFF] ^ (crc >> 8);
        crc = CRC32Table[(crc ^ (c & 0xFF)) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

uint32_t UpdateCRC32(uint32_t ARegister, const void* AData, size_t ASize)
{
    const auto* p = static_cast<const uint8_t*>(AData);
    for (size_t i = 0; i < ASize; ++i)
        ARegister = CRC32Table[(ARegister ^ p[i]) & 0xFF] ^ (ARegister >> 8);
    return ARegister;
}

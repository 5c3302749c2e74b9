// Fuzz target: an application file read from arbitrary bytes (the server installs such files from uploads). When the
// first byte is odd the checksum of the rest is made right first, so the input reaches the directory and payloads.
// Nothing may crash, hang or take unbounded memory; a file that reads is written again and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/cvnlists.h"
#include "foundation/cvnstream.h"
#include "language/app/cvnapplication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1)
        return 0;
    std::vector<uint8_t> bytes(AData + 1, AData + ASize);
    if ((AData[0] & 1) != 0 && bytes.size() >= 4) {
        const uint32_t checksum = UpdateCRC32(0xFFFFFFFF, bytes.data() + 4, bytes.size() - 4);
        std::memcpy(bytes.data(), &checksum, 4);
    }
    TCVNApplication::SetApplicationFilePayloadLimit(1 << 20);
    TCVNMemoryStream input;
    input.SetMemory(bytes.data(), static_cast<int64_t>(bytes.size()));
    TCVNApplication app(u"Fuzz", atServerApplication);
    try {
        app.ReadApplicationFile(input);
    } catch (const Exception&) {
        return 0;
    }
    TCVNMemoryStream output;
    int64_t size = 0;
    app.WriteApplicationFile(output, size);
    output.SetPosition(0);
    TCVNApplication copy(u"Fuzz", atServerApplication);
    try {
        copy.ReadApplicationFile(output);
    } catch (const Exception&) {
        std::abort();
    }
    return 0;
}

// The in-process clipboard: registered format names and the text of the last placement.
#include "platform/clipboard.h"

#include <mutex>
#include <vector>

namespace {

// Keeps one process-wide clipboard object, created on first use and reached through Clipboard().
// Callers first turn a format name into a number, then store or read text under that number. The
// functions below hold the object's mutex for their whole body, so the format and its text change
// together. Format 0 stands for an empty clipboard.
struct TClipboard {
    std::mutex Lock;
    std::vector<String> Formats; // index + 0xC000 is the format number
    uint16_t Format = 0;
    String Text;
};

TClipboard& Clipboard()
{
    static TClipboard clipboard;
    return clipboard;
}

} // namespace

uint16_t RegisterClipboardFormat(std::u16string_view AName)
{
    TClipboard& clipboard = Clipboard();
    std::lock_guard guard(clipboard.Lock);
    for (size_t i = 0; i < clipboard.Formats.size(); ++i) {
        if (SameText(clipboard.Formats[i], AName))
            return static_cast<uint16_t>(0xC000 + i);
    }
    // The highest index handed out is 0x3FFE, so the last number is 0xFFFE and the sum cannot
    // overflow 16 bits. A known name is still found when the table is full.
    if (clipboard.Formats.size() >= 0x3FFF)
        throw Exception(u"Too many clipboard formats");
    clipboard.Formats.emplace_back(AName);
    return static_cast<uint16_t>(0xC000 + clipboard.Formats.size() - 1);
}

void SetClipboardText(uint16_t AFormat, std::u16string_view AText)
{
    TClipboard& clipboard = Clipboard();
    std::lock_guard guard(clipboard.Lock);
    clipboard.Format = AFormat;
    clipboard.Text = String(AText);
}

bool ClipboardHasFormat(uint16_t AFormat)
{
    TClipboard& clipboard = Clipboard();
    std::lock_guard guard(clipboard.Lock);
    return AFormat != 0 && clipboard.Format == AFormat;
}

bool GetClipboardText(uint16_t AFormat, String& AText)
{
    TClipboard& clipboard = Clipboard();
    std::lock_guard guard(clipboard.Lock);
    if (AFormat == 0 || clipboard.Format != AFormat) {
        AText.clear();
        return false;
    }
    AText = clipboard.Text;
    return true;
}

void EmptyClipboard()
{
    TClipboard& clipboard = Clipboard();
    std::lock_guard guard(clipboard.Lock);
    clipboard.Format = 0;
    clipboard.Text.clear();
}

// The application file: one file that carries an application's settings, program, units (each with its designer
// file) and included interfaces, every file as a zlib-compressed payload behind a directory, the whole guarded by a
// CRC-32 and a format tag.
#include <atomic>
#include <cstring>
#include <exception>

#include "foundation/cvndigest.h"
#include "foundation/cvnos.h"
#include "foundation/cvnstream.h"
#include "language/app/cvnapplication.h"

namespace {

constexpr int32_t ImageBlockSize = 65536;
constexpr std::u16string_view FormatText = u"CVN Server Application";
constexpr std::u16string_view CorruptText = u"File is corrupt";
// Type, a name of at least an empty string, offset and size.
constexpr int64_t MinimumEntrySize = 4 + 4 + 8 + 8;

// One limit, in bytes, shared by all application objects in the process; 64 * 1024 * 1024 is
// 67,108,864. It bounds each inflated payload by itself, not their sum, and is atomic so that one
// thread may change it while another is reading a file.
std::atomic<int64_t> PayloadLimit{64 * 1024 * 1024};

[[noreturn]] void RaiseCorrupt() { throw ECVNApplicationException(CVN_APPERR_READ, String(CorruptText)); }

// The tag is derived from FormatText once, on the first call, and the same object is handed out
// afterwards. Writer and reader both take it from here, so changing FormatText makes existing
// files unreadable.
const TCVNDigest& FormatTag()
{
    static const TCVNDigest tag = [] {
        TCVNDigest digest;
        digest.SetAsString(FormatText);
        return digest;
    }();
    return tag;
}

// A memory stream that refuses to grow beyond a limit: an inflated payload cannot take more memory than that.
class TCappedMemoryStream : public TCVNApplicationMemoryStream {
public:
    explicit TCappedMemoryStream(int64_t ALimit) : TCVNApplicationMemoryStream(ImageBlockSize), FLimit(ALimit) {}
    int64_t GetMaximumSize() override { return FLimit; }

private:
    int64_t FLimit;
};

// A name that a directory entry may carry: an identifier, or identifiers joined by dots.
bool IsEntryName(std::u16string_view AName)
{
    // True wherever a new identifier has to begin: at the front and after each dot. "Data.Unit1"
    // passes, while ".A" and "A..B" fail at a dot met in this state, and "A." fails at the end
    // because the state is still set.
    bool start = true;
    for (const char16_t c : AName) {
        if (c == u'.') {
            if (start)
                return false;
            start = true;
            continue;
        }
        // A digit is accepted only after the first character of an identifier.
        if (!IsIdentifierStartChar(c) && (start || !IsDigitChar(c)))
            return false;
        start = false;
    }
    return !AName.empty() && !start;
}

// Called twice for each file, first with zeros and then with the real range. Both calls must
// produce the same number of bytes, so the offset and size are written as fixed-width integers.
void WriteEntry(TCVNStream& AImage, TCVNApplicationFile* AFile, int64_t AOffset, int64_t ASize)
{
    AImage.WriteInt32(AFile->FileType());
    AImage.WriteString(AFile->Name());
    AImage.WriteInt64(AOffset);
    AImage.WriteInt64(ASize);
}

// True when AStream holds exactly the bytes of AImage.
bool SameContent(TCVNStream& AStream, TCVNMemoryStream& AImage)
{
    // With the sizes equal, the pointer into the image below cannot run past its end.
    if (AStream.Size() != AImage.Size())
        return false;
    AStream.SetPosition(0);
    const uint8_t* expected = AImage.Memory();
    bool same = true;
    AStream.ProcessRange(0, [&](const uint8_t* AData, size_t ASize, bool) {
        same = std::memcmp(AData, expected, ASize) == 0;
        expected += ASize;
        return same;
    });
    return same;
}

} // namespace

int64_t TCVNApplication::ApplicationFilePayloadLimit() { return PayloadLimit.load(); }

void TCVNApplication::SetApplicationFilePayloadLimit(int64_t AValue) { PayloadLimit.store(AValue); }

// The order built here is the order of the directory and the payloads. The program goes first, so
// when the file is read back its name is already set when unit names are compared with it. Project
// units go in unconditionally, other units only when referenced.
void TCVNApplication::GetReferencedFiles(TCVNReferencedApplicationFiles& AFiles)
{
    AFiles.Clear();
    AFiles.AddFile(FProgram.get());
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        if (!unit->IsProjectUnit() && !IsUnitReferenced(unit))
            continue;
        AFiles.AddFile(unit);
        if (unit->DesignerFile() != nullptr)
            AFiles.AddFile(unit->DesignerFile());
    }
    for (int32_t i = 0; i < FInterfaces->Count(); ++i) {
        TCVNApplicationInterface* anInterface = FInterfaces->GetInterface(i);
        if (anInterface->Include())
            AFiles.AddFile(anInterface);
    }
}

void TCVNApplication::BuildApplicationImage(TCVNStream& AImage)
{
    TCVNReferencedApplicationFiles files(this);
    GetReferencedFiles(files);
    AImage.SetSize(0);
    // Holds the place of the checksum, which can be computed only when everything after it is
    // final.
    AImage.WriteUInt32(0);
    AImage.WriteString(FName);
    AImage.WriteString(FTitle);
    AImage.WriteString(FVersion);
    AImage.WriteBoolean(FEncrypted);
    String defines;
    // Every define ends with a line break, so A and B are stored as "A\r\nB\r\n"; the reader
    // splits the text at the same characters.
    for (const String& define : FCompileDefines)
        defines += define + u"\r\n";
    AImage.WriteString(defines);
    AImage.WriteBuffer(FormatTag().Data().data(), 16);
    AImage.WriteInt32(files.Count());
    const int64_t directory = AImage.Position();
    // The first pass reserves the directory with zero offsets and sizes, because the compressed
    // sizes are not known yet. The payloads then follow directly behind it.
    for (int32_t i = 0; i < files.Count(); ++i)
        WriteEntry(AImage, files.GetFile(i), 0, 0);
    for (int32_t i = 0; i < files.Count(); ++i) {
        TCVNApplicationFile* file = files.GetFile(i);
        TCVNApplicationMemoryStream plain(ImageBlockSize);
        file->SaveToStream(plain);
        plain.SetPosition(0);
        TCVNApplicationMemoryStream compressed(ImageBlockSize);
        plain.Compress(compressed, cfZlib, 6);
        // The offset counts from the start of the image, checksum included, and must be taken
        // before the copy moves the position.
        file->SetEmitPosition(AImage.Position(), compressed.Size());
        compressed.SetPosition(0);
        AImage.CopyFrom(compressed);
    }
    // The second pass overwrites the reserved entries in place. The file list must not change in
    // between, or the entries would no longer line up with the reserved space.
    AImage.SetPosition(directory);
    for (int32_t i = 0; i < files.Count(); ++i) {
        TCVNApplicationFile* file = files.GetFile(i);
        WriteEntry(AImage, file, file->EmitOffset(), file->EmitSize());
    }
    // The checksum starts behind its own four bytes and comes after the directory rewrite, so it
    // covers the final offsets.
    AImage.SetPosition(4);
    const uint32_t checksum = AImage.ComputeCRC32();
    AImage.SetPosition(0);
    AImage.WriteUInt32(checksum);
    AImage.Seek(0, orEnd);
}

// Returns true when the stream was rewritten and false when it already held the same bytes, in
// which case its content is left alone. ASize receives the image size either way.
bool TCVNApplication::WriteApplicationFile(TCVNStream& AStream, int64_t& ASize)
{
    TCVNApplicationMemoryStream image(ImageBlockSize);
    BuildApplicationImage(image);
    ASize = image.Size();
    if (SameContent(AStream, image))
        return false;
    AStream.SetSize(0);
    AStream.SetPosition(0);
    image.SetPosition(0);
    AStream.CopyFrom(image);
    return true;
}

void TCVNApplication::ReadApplicationFile(TCVNStream& AStream)
{
    TCVNApplicationMemoryStream image(ImageBlockSize);
    image.LoadFromStream(AStream);
    image.SetPosition(0);
    const uint32_t stored = image.ReadUInt32();
    // The position is 4 after reading the stored value, the same place from which the writer
    // computed its checksum.
    if (image.ComputeCRC32() != stored)
        RaiseCorrupt();
    // Nothing of this model is looked for on disk from here on.
    SetFromApplicationFile(true);
    image.SetPosition(4);
    FName = image.ReadString();
    FTitle = image.ReadString();
    FVersion = image.ReadString();
    FEncrypted = image.ReadBoolean();
    const String defines = image.ReadString();
    FCompileDefines.clear();
    size_t begin = 0;
    // For "A\r\nB\r\n" the first pass takes A and moves to index 2, the line feed, where the piece
    // is empty and skipped; the next pass takes B from index 3.
    while (begin < defines.size()) {
        size_t end = defines.find_first_of(u"\r\n", begin);
        if (end == String::npos)
            end = defines.size();
        if (end > begin)
            FCompileDefines.push_back(defines.substr(begin, end - begin));
        begin = end + 1;
    }
    ClearEmitted();
    uint8_t tag[16];
    image.ReadBuffer(tag, sizeof tag);
    if (std::memcmp(tag, FormatTag().Data().data(), sizeof tag) != 0)
        throw ECVNApplicationException(CVN_APPERR_READ, u"File was created using an unknown compiler emit format");
    const int32_t count = image.ReadInt32();
    // Dividing the remaining bytes by the smallest entry rejects an impossible count before the
    // loop starts. With 100 bytes left, 100 / 24 allows at most 4 entries.
    if (count < 0 || count > image.AvailableSize() / MinimumEntrySize)
        RaiseCorrupt();
    const int64_t fileSize = image.Size();
    bool programRead = false;
    for (int32_t i = 0; i < count; ++i) {
        const auto type = static_cast<TCVNApplicationFileType>(image.ReadInt32());
        const String name = image.ReadString();
        const int64_t offset = image.ReadInt64();
        const int64_t size = image.ReadInt64();
        // The size is compared with the room behind the offset, since adding offset and size could
        // overflow. In a file of 1000 bytes, offset 900 admits a size of 100 but not 101.
        if (!IsEntryName(name) || offset < 0 || size < 0 || offset > fileSize || size > fileSize - offset)
            RaiseCorrupt();
        // The payload is inflated from its own byte range, into memory no larger than the limit.
        TCVNMemoryStream packed;
        // The payload is reached through the image memory, so the position of the image stays in
        // the directory, ready for the next entry.
        packed.SetMemory(image.Memory() + offset, size);
        TCappedMemoryStream payload(ApplicationFilePayloadLimit());
        packed.Decompress(payload, cfZlib);
        payload.SetPosition(0);
        switch (type) {
        case aftProgram:
            if (programRead)
                RaiseCorrupt();
            programRead = true;
            FProgram->SetName(name);
            FProgram->LoadFromStream(payload);
            break;
        case aftUnit: {
            if (FUnits->FindUnit(name) != nullptr || CompareText(name, FProgram->Name()) == 0)
                RaiseCorrupt();
            auto unit = std::make_unique<TCVNApplicationUnit>(this, name);
            unit->LoadFromStream(payload);
            // The unit joins the list only after it has loaded; if loading throws, the unique
            // pointer frees it and the list is unchanged.
            FUnits->AddFile(std::move(unit));
            break;
        }
        case aftInterface: {
            if (FindInterface(name) != nullptr)
                RaiseCorrupt();
            auto anInterface = std::make_unique<TCVNApplicationInterface>(this, name);
            anInterface->LoadFromStream(payload);
            // Only included interfaces are ever written, so the flag is restored here; without it,
            // the next image built from this model would leave the interface out.
            anInterface->SetInclude(true);
            FInterfaces->AddFile(std::move(anInterface));
            break;
        }
        default:
            // Designer files arrive inside their units; the entry of their own was still inflated above, so a
            // damaged one fails the read.
            break;
        }
    }
    // A directory with no entries ends here too, as an application cannot be read without its
    // program.
    if (!programRead)
        RaiseCorrupt();
    Reset();
}

// Failures of opening and of reading both surface as one read error that names the file and
// carries the inner message. The throw at the end is reached only through one of the handlers.
void TCVNApplication::Load(std::u16string_view AFileName)
{
    String inner;
    try {
        TCVNFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
        ReadApplicationFile(stream);
        return;
    } catch (const Exception& e) {
        inner = e.Message();
    } catch (const std::bad_alloc&) {
        inner = u"Out of memory";
    }
    throw ECVNApplicationException(CVN_APPERR_READ, FormatMessageParams(u"Error reading from the %s file %s (%s)",
                                                                        {u"application", String(AFileName), inner}));
}

void TCVNApplication::EmitApplicationFile()
{
    // Cleared first, so that an exception while the image is built or written does not leave the
    // flag of an earlier emit standing.
    FApplicationEmitted = false;
    TCVNApplicationMemoryStream image(ImageBlockSize);
    BuildApplicationImage(image);
    SetApplicationEmitted(ReplaceOutputFile(GetFullApplicationOutputFileName(), image.Memory(),
                                            static_cast<size_t>(image.Size())),
                          image.Size());
}

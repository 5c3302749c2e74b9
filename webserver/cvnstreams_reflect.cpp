// Member tables of the streams: typed values, positions and sizes, copies, files, hashes, encryption and compression.
// Relative file names resolve against the running program's current directory.
#include "foundation/cvnstream.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"

using namespace cvnreflect;

namespace {

TCVNStream& Stream(const TNativeReceiver& AReceiver) { return Self<TCVNStream>(AReceiver); }

// A typed value both ways: ReadX (a function) and WriteX (a procedure of one value).
template <class TRead, class TWrite>
void Typed(TNativeClassType& AClass, std::u16string_view AName, TNativeTypeRef AType, TRead ARead, TWrite AWrite)
{
    Method(AClass, u"Read" + String(AName), nmkFunction, AType, {},
           [ARead](const TNativeReceiver& R, std::span<TNativeValue>) { return ARead(Stream(R)); });
    Method(AClass, u"Write" + String(AName), nmkProcedure, nullptr, {Param(u"AValue", AType)},
           [AWrite](const TNativeReceiver& R, std::span<TNativeValue> A) {
               AWrite(Stream(R), A[0]);
               return TNativeValue();
           });
}

// Text read by a count and written whole: Chars, UTF8Chars, BinaryChars, Base64Chars.
void Counted(TNativeClassType& AClass, std::u16string_view AName, String (TCVNStream::*ARead)(int64_t),
             void (TCVNStream::*AWrite)(std::u16string_view))
{
    Method(AClass, u"Read" + String(AName), nmkFunction, NativeTypes::UnicodeString(),
           {Param(u"ACount", NativeTypes::Int64())},
           [ARead](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Str((Stream(R).*ARead)(A[0].AsInteger()));
           });
    Method(AClass, u"Write" + String(AName), nmkProcedure, nullptr, {Param(u"AValue", NativeTypes::UnicodeString())},
           [AWrite](const TNativeReceiver& R, std::span<TNativeValue> A) {
               (Stream(R).*AWrite)(A[0].AsString());
               return TNativeValue();
           });
}

void DescribeStream(TNativeClassType& AClass, const TNativeTypeRef& AStreamType)
{
    const TNativeTypeRef int64 = NativeTypes::Int64();
    const TNativeTypeRef integer = NativeTypes::Integer();
    const TNativeTypeRef string = NativeTypes::UnicodeString();
    Property(
        AClass, u"Position", int64, [](const TNativeReceiver& R) { return Int(Stream(R).Position()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Stream(R).SetPosition(V.AsInteger()); });
    Property(
        AClass, u"Size", int64, [](const TNativeReceiver& R) { return Int(Stream(R).Size()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Stream(R).SetSize(V.AsInteger()); });
    Getter(AClass, u"MaximumSize", int64, [](const TNativeReceiver& R) { return Int(Stream(R).MaximumSize()); });
    Getter(AClass, u"AvailableSize", int64, [](const TNativeReceiver& R) { return Int(Stream(R).AvailableSize()); });

    Typed(
        AClass, u"Boolean", NativeTypes::Boolean(), [](TCVNStream& S) { return Bool(S.ReadBoolean()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteBoolean(V.AsBoolean()); });
    Typed(
        AClass, u"Int32", integer, [](TCVNStream& S) { return Int(S.ReadInt32()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteInt32(static_cast<int32_t>(V.AsInteger())); });
    Typed(
        AClass, u"Int64", int64, [](TCVNStream& S) { return Int(S.ReadInt64()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteInt64(V.AsInteger()); });
    Typed(
        AClass, u"Float64", NativeTypes::Double(), [](TCVNStream& S) { return TNativeValue::FromFloat(S.ReadFloat64()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteFloat64(V.AsFloat()); });
    Typed(
        AClass, u"Char", NativeTypes::WideChar(), [](TCVNStream& S) { return Int(S.ReadChar()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteChar(static_cast<char16_t>(V.AsInteger())); });
    Typed(
        AClass, u"String", string, [](TCVNStream& S) { return Str(S.ReadString()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteString(V.AsString()); });
    Typed(
        AClass, u"UTF8String", string, [](TCVNStream& S) { return Str(S.ReadUTF8String()); },
        [](TCVNStream& S, const TNativeValue& V) { S.WriteUTF8String(V.AsString()); });
    Counted(AClass, u"Chars", &TCVNStream::ReadChars, &TCVNStream::WriteChars);
    Counted(AClass, u"UTF8Chars", &TCVNStream::ReadUTF8Chars, &TCVNStream::WriteUTF8Chars);
    Counted(AClass, u"BinaryChars", &TCVNStream::ReadBinaryChars, &TCVNStream::WriteBinaryChars);
    Counted(AClass, u"Base64Chars", &TCVNStream::ReadBase64Chars, &TCVNStream::WriteBase64Chars);

    Method(AClass, u"Seek", nmkFunction, int64, {Param(u"AOffset", int64), Param(u"AOrigin", StreamOriginRef())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Int(Stream(R).Seek(A[0].AsInteger(), static_cast<TCVNStreamOrigin>(Ordinal(A[1], 3))));
           });
    Method(AClass, u"CopyFrom", nmkFunction, int64, {Param(u"AStream", AStreamType), Param(u"ACount", int64)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Int(Stream(R).CopyFrom(Arg<TCVNStream>(A[0]), A[1].AsInteger()));
           });
    Method(AClass, u"LoadFromStream", nmkProcedure, nullptr, {Param(u"AStream", AStreamType)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Stream(R).LoadFromStream(Arg<TCVNStream>(A[0]));
               return TNativeValue();
           });
    Method(AClass, u"SaveToStream", nmkProcedure, nullptr, {Param(u"AStream", AStreamType)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Stream(R).SaveToStream(Arg<TCVNStream>(A[0]));
               return TNativeValue();
           });
    Method(AClass, u"LoadFromFile", nmkProcedure, nullptr, {Param(u"AFileName", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Stream(R).LoadFromFile(ResolveRunPath(A[0].AsString()));
               return TNativeValue();
           });
    Method(AClass, u"SaveToFile", nmkProcedure, nullptr, {Param(u"AFileName", string)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Stream(R).SaveToFile(ResolveRunPath(A[0].AsString()));
               return TNativeValue();
           });
    Method(AClass, u"ComputeCRC32", nmkFunction, int64, {Param(u"ACount", int64)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Int(Stream(R).ComputeCRC32(A[0].AsInteger()));
           });
    Method(AClass, u"ComputeHash", nmkFunction, string, {Param(u"AHashType", HashTypeRef()), Param(u"ACount", int64)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               return Str(Stream(R).ComputeHash(static_cast<TCVNHashType>(Ordinal(A[0], 4)), A[1].AsInteger()));
           });
    for (const bool encrypt : {true, false}) {
        Method(AClass, encrypt ? u"Encrypt" : u"Decrypt", nmkProcedure, nullptr,
               {Param(u"APassword", string), Param(u"ADestStream", AStreamType),
                Param(u"AEncryptionType", EncryptionTypeRef()), Param(u"ACount", int64)},
               [encrypt](const TNativeReceiver& R, std::span<TNativeValue> A) {
                   const auto type = static_cast<TCVNEncryptionType>(Ordinal(A[2], 3));
                   TCVNStream& destination = Arg<TCVNStream>(A[1]);
                   if (encrypt)
                       Stream(R).Encrypt(A[0].AsString(), destination, type, A[3].AsInteger());
                   else
                       Stream(R).Decrypt(A[0].AsString(), destination, type, A[3].AsInteger());
                   return TNativeValue();
               });
    }
    Method(AClass, u"Compress", nmkProcedure, nullptr,
           {Param(u"ADestStream", AStreamType), Param(u"AFormat", CompressionFormatRef()),
            Param(u"ACompressionLevel", integer)},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Stream(R).Compress(Arg<TCVNStream>(A[0]), static_cast<TCVNCompressionFormat>(Ordinal(A[1], 2)),
                                  static_cast<int>(A[2].AsInteger()));
               return TNativeValue();
           });
    Method(AClass, u"Decompress", nmkProcedure, nullptr,
           {Param(u"ADestStream", AStreamType), Param(u"AFormat", CompressionFormatRef())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Stream(R).Decompress(Arg<TCVNStream>(A[0]), static_cast<TCVNCompressionFormat>(Ordinal(A[1], 2)));
               return TNativeValue();
           });
}

void DescribeMemoryStream(TNativeClassType& AClass)
{
    Constructor(AClass, {}, [](const TNativeReceiver&, std::span<TNativeValue>) {
        return Made(new TCVNMemoryStream());
    });
    Method(AClass, u"Clear", nmkProcedure, nullptr, {}, [](const TNativeReceiver& R, std::span<TNativeValue>) {
        Self<TCVNMemoryStream>(R).Clear();
        return TNativeValue();
    });
}

void DescribeFileStream(TNativeClassType& AClass)
{
    Constructor(AClass, {Param(u"AFileName", NativeTypes::UnicodeString()), Param(u"AMode", NativeTypes::Integer())},
                [](const TNativeReceiver&, std::span<TNativeValue> A) {
                    const int64_t mode = A[1].AsInteger();
                    if (mode < 0 || mode > 0xFFFF)
                        throw EReflectionError(u"Invalid file mode");
                    return Made(new TCVNFileStream(ResolveRunPath(A[0].AsString()), static_cast<uint32_t>(mode)));
                });
    Getter(AClass, u"FileName", NativeTypes::UnicodeString(),
           [](const TNativeReceiver& R) { return Str(Self<TCVNFileStream>(R).FileName()); });
    Property(
        AClass, u"LastWriteTime", NativeTypes::Int64(),
        [](const TNativeReceiver& R) { return Int(Self<TCVNFileStream>(R).GetLastWriteTime()); },
        [](const TNativeReceiver& R, const TNativeValue& V) { Self<TCVNFileStream>(R).SetLastWriteTime(V.AsInteger()); });
    Method(AClass, u"Flush", nmkProcedure, nullptr, {}, [](const TNativeReceiver& R, std::span<TNativeValue>) {
        Self<TCVNFileStream>(R).Flush();
        return TNativeValue();
    });
}

} // namespace

void DescribeStreamClasses(TNativeReflection& AReflection)
{
    TNativeClassType& stream = AReflection.DefineClass<TCVNStream>(u"TCVNStream", &typeid(TNativeObject));
    TNativeClassType& memory = AReflection.DefineClass<TCVNMemoryStream>(u"TCVNMemoryStream", &typeid(TCVNStream));
    TNativeClassType& file = AReflection.DefineClass<TCVNFileStream>(u"TCVNFileStream", &typeid(TCVNStream));
    if (!stream.GetMethods(true).empty())
        return;
    DescribeStream(stream, stream.Type());
    DescribeMemoryStream(memory);
    DescribeFileStream(file);
}

// Columns: expressions and their reference lists, validation, the stream form, the definition and alter text, the
// alter state, and the referencing columns of a collection.
#include <algorithm>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Keeps a catalog column's properties together with its generate, compute and default expressions,
// and turns them into a binary stream, definition SQL and alteration flags. The kind flags decide
// which expression objects exist: setters, Assign and Load change a flag and then call
// SetExpressionObjects, so Save can dereference the expression behind a set flag. The dependency
// methods compile first and then search the reference lists. At the end, the collection inverts
// those lists, so that a column also knows the generated and computed columns that read it.
template <typename T>
void StoreChangedValue(THLVConfigObject& AObject, T& AField, const T& AValue)
{
    // Setting a property to the value it already holds leaves the modified flag alone.
    if (AField != AValue) {
        AField = AValue;
        AObject.SetModified(true);
    }
}

// Sets or clears one bit and keeps the others. Bit 21 is the mask 0x200000, so setting it in 0x409
// gives 0x200409 and clearing it gives 0x409 back. The column is marked modified even when the bit
// already had the wanted value.
void SetCollationBit(THLVColumn& AColumn, int32_t& ACollation, int32_t ABit, bool AValue)
{
    ACollation = AValue ? (ACollation | (1 << ABit)) : (ACollation & ~(1 << ABit));
    AColumn.SetModified(true);
}

// A missing expression reads as empty text, so the SQL and alter-state code needs no null test of
// its own.
String ExpressionText(const THLVColumnExpr* AExpr)
{
    return AExpr != nullptr ? THLVConfigObject::TrimSQL(AExpr->Expression()) : String();
}

// Two missing expressions are equal and a missing one differs from a present one; the expressions'
// own Compare decides only when both exist.
bool SameExpressions(THLVColumnExpr* A, THLVColumnExpr* B)
{
    if (A == nullptr || B == nullptr)
        return A == B;
    return A->Compare(*B);
}

bool IsCharacterOrClob(int32_t ADataType, int32_t ASubType)
{
    return ADataType == HLV_TYPE_CHAR || (ADataType == HLV_TYPE_BLOB && ASubType == HLV_SUBTYPE_CLOB);
}

} // namespace

// Callers rely on this not returning: the code after a check in Validate or Load goes on as if the
// tested condition held.
void THLVColumn::ColumnError(const String& AMessage)
{
    MetadataError(AMessage, 0, 0);
    throw EHLVException(HLV_ERROR_METADATA, AMessage); // MetadataError always raises
}

// ---- Simple properties ----------------------------------------------------------------------------------------------

void THLVColumn::SetErrorCode(int32_t AValue) { StoreChangedValue(*this, FErrorCode, AValue); }
void THLVColumn::SetErrorMessage(const String& AValue) { StoreChangedValue(*this, FErrorMessage, AValue); }

void THLVColumn::SetOrigin(const String& AValue)
{
    // Letter case is ignored, so "Price" over "PRICE" keeps the stored spelling and leaves the
    // column unmodified. A different length always stores the new text.
    if (!SameTextNoCase(AValue, FOrigin) || AValue.size() != FOrigin.size()) {
        FOrigin = AValue;
        SetModified(true);
    }
}

// The three ignore flags live inside FCollation, at bits 21, 22 and 23, so they are copied,
// compared and streamed with it as one integer.
void THLVColumn::SetIgnoreAccent(bool AValue) { SetCollationBit(*this, FCollation, 21, AValue); }
void THLVColumn::SetIgnoreKana(bool AValue) { SetCollationBit(*this, FCollation, 22, AValue); }
void THLVColumn::SetIgnoreWidth(bool AValue) { SetCollationBit(*this, FCollation, 23, AValue); }

String THLVColumn::DataTypeName() const { return GetDataTypeName(FDataType, FSubType); }

// Finds the version that the stream form follows: that of the owning collection or, for a column
// outside one, the highest stream version. Save and Load both ask here, so a column must be loaded
// under the version it was saved with, or the optional fields fall out of step.
Currency THLVColumn::ListCatalogVersion() const
{
    if (const auto* list = dynamic_cast<const THLVCatalogObjects*>(Parent()))
        return list->CatalogVersion();
    return Currency(HLV_MAX_STREAM_VERSION);
}

// Gives null until the compute expression exists and is compiled, so callers must allow for null.
THLVExprToken* THLVColumn::GetComputeTokens() const
{
    return FComputeExpr != nullptr && FComputeExpr->Compiled() ? FComputeExpr->Tokens() : nullptr;
}

// Compile skips the generate expression of a column without a parent, so this can stay null even
// after Compile has run.
THLVExprToken* THLVColumn::GetGenerateTokens() const
{
    return FGenerateExpr != nullptr && FGenerateExpr->Compiled() ? FGenerateExpr->Tokens() : nullptr;
}

// ---- Expressions ----------------------------------------------------------------------------------------------------

void THLVColumn::SetExpressionObjects(THLVColumnExprKind AKind, bool AValue)
{
    // This refers to the owning member itself, so creating or resetting through expr changes the
    // column. A kind other than generated or computed selects the default expression.
    std::unique_ptr<THLVColumnExpr>& expr =
        AKind == ckGenerated ? FGenerateExpr : AKind == ckComputed ? FComputeExpr : FDefaultExpr;
    // Default expressions have reference lists of their own, because SetDefaulted leaves a
    // computed expression in place; dropping one kind must not take away the other's lists.
    if (AKind == ckDefault) {
        if (AValue) {
            // Objects that already exist are kept, so a repeated call with true loses neither the
            // expression text nor the lists.
            if (expr == nullptr)
                expr = std::make_unique<THLVColumnExpr>(this, ckDefault);
            if (FReferencedDefaultColumns == nullptr)
                FReferencedDefaultColumns = std::make_unique<THLVSelectedColumns>(Config());
            if (FReferencedDefaultFunctions == nullptr)
                FReferencedDefaultFunctions = std::make_unique<THLVSelectedConfigObjects>(Config());
        } else {
            expr.reset();
            FReferencedDefaultColumns.reset();
            FReferencedDefaultFunctions.reset();
        }
        return;
    }
    if (AValue) {
        if (expr == nullptr)
            expr = std::make_unique<THLVColumnExpr>(this, AKind);
        if (FReferencedColumns == nullptr)
            FReferencedColumns = std::make_unique<THLVSelectedColumns>(Config());
        if (FReferencedFunctions == nullptr)
            FReferencedFunctions = std::make_unique<THLVSelectedConfigObjects>(Config());
        return;
    }
    expr.reset();
    // The two reference lists are shared by the generated and computed kinds.
    if (FGenerateExpr == nullptr && FComputeExpr == nullptr) {
        FReferencedColumns.reset();
        FReferencedFunctions.reset();
        FReferencesFunctions = false;
    }
}

// Generated and computed exclude each other here, and the text of the kind switched off is lost.
// Turning the property on also makes the column read-only; turning it off does not undo that.
void THLVColumn::SetGenerated(bool AValue)
{
    if (AValue == FGenerated)
        return;
    // The computed kind goes before the new expression is made. With both expressions gone the
    // shared lists are freed, so the generate expression starts with empty ones instead of the old
    // entries.
    if (AValue && FComputed) {
        FComputed = false;
        SetExpressionObjects(ckComputed, false);
    }
    FGenerated = AValue;
    SetExpressionObjects(ckGenerated, AValue);
    if (AValue)
        SetReadOnly(true);
    SetModified(true);
}

// Works as SetGenerated does with the two kinds swapped, including the order: the generate
// expression and the shared lists go before the compute expression is created.
void THLVColumn::SetComputed(bool AValue)
{
    if (AValue == FComputed)
        return;
    if (AValue && FGenerated) {
        FGenerated = false;
        SetExpressionObjects(ckGenerated, false);
    }
    FComputed = AValue;
    SetExpressionObjects(ckComputed, AValue);
    if (AValue)
        SetReadOnly(true);
    SetModified(true);
}

// Leaves the other kinds and the read-only state alone. A forbidden pairing, such as a default on
// an identity column, is reported only by Validate.
void THLVColumn::SetDefaulted(bool AValue)
{
    if (AValue == FDefaulted)
        return;
    FDefaulted = AValue;
    SetExpressionObjects(ckDefault, AValue);
    SetModified(true);
}

void THLVColumn::Compile()
{
    // A generate expression reads the other columns of its table: only inside a collection.
    if (FGenerateExpr != nullptr && Parent() != nullptr)
        FGenerateExpr->Compile();
    if (FComputeExpr != nullptr)
        FComputeExpr->Compile();
    if (FDefaultExpr != nullptr)
        FDefaultExpr->Compile();
}

void THLVColumn::Decompile()
{
    for (THLVColumnExpr* expr : {FGenerateExpr.get(), FComputeExpr.get(), FDefaultExpr.get()})
        if (expr != nullptr)
            expr->Decompile();
}

// ---- Dependencies as a referring object ----------------------------------------------------------------------------

void THLVColumn::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    // The lists searched below belong to the compiled expressions, so compiling has to come first.
    Compile();
    const auto holds = [&](THLVConfigObjects* AList) {
        return AList != nullptr && AList->FindByID(AReferencedObject->ID(), false) != nullptr;
    };
    // Columns and functions sit in separate lists, and an ID is looked up only among its own kind.
    // A function whose ID equals that of a referenced column is therefore not taken for it.
    const bool isColumn = dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr;
    if ((FGenerated || FComputed) &&
        (isColumn ? holds(FReferencedColumns.get()) : holds(FReferencedFunctions.get())))
        AReferencedObject->AddDependency(this);
    // Tested apart from the block above, because a computed column can also have a default
    // expression with references of its own.
    if (FDefaulted &&
        (isColumn ? holds(FReferencedDefaultColumns.get()) : holds(FReferencedDefaultFunctions.get())))
        AReferencedObject->AddDependency(this);
}

void THLVColumn::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    Compile();
    // The lists take the new ID, null ones skipped. The expression texts stay as they are; names
    // in them are the business of RenameReference.
    for (THLVSelectedConfigObjects* list : {static_cast<THLVSelectedConfigObjects*>(FReferencedColumns.get()),
                                            FReferencedFunctions.get(),
                                            static_cast<THLVSelectedConfigObjects*>(FReferencedDefaultColumns.get()),
                                            FReferencedDefaultFunctions.get()})
        if (list != nullptr)
            list->UpdateReferenceID(AReferencedObject, ANewID);
}

// Replaces a column or function name in the expression texts. The old name is read from the
// referenced object, so this must run before that object takes its new name; afterwards both names
// would be equal and nothing would be replaced.
void THLVColumn::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    Compile();
    const String oldName = AReferencedObject->GetName();
    const bool isColumn = dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr;
    const auto holds = [&](THLVConfigObjects* AList) {
        return AList != nullptr && AList->FindByID(AReferencedObject->ID(), false) != nullptr;
    };
    const auto rename = [&](THLVColumnExpr* AExpr, THLVTokenType AType) {
        if (AExpr != nullptr && !AExpr->Expression().empty())
            AExpr->RenameSymbols(AType, oldName, ANewName);
    };
    if (FGenerated || FComputed) {
        // The column itself is accepted without a look-up, so an expression that mentions its own
        // column follows the rename too.
        if (isColumn && (AReferencedObject == this || holds(FReferencedColumns.get()))) {
            rename(FGenerateExpr.get(), ttCOLUMNREF);
            rename(FComputeExpr.get(), ttCOLUMNREF);
            SetModified(true);
        } else if (!isColumn && holds(FReferencedFunctions.get())) {
            rename(FGenerateExpr.get(), ttFUNCREF);
            rename(FComputeExpr.get(), ttFUNCREF);
            SetModified(true);
        }
    }
    if (FDefaulted) {
        if (isColumn && (AReferencedObject == this || holds(FReferencedDefaultColumns.get()))) {
            rename(FDefaultExpr.get(), ttCOLUMNREF);
            SetModified(true);
        } else if (!isColumn && holds(FReferencedDefaultFunctions.get())) {
            rename(FDefaultExpr.get(), ttFUNCREF);
            SetModified(true);
        }
    }
}

// ---- Copy and comparison --------------------------------------------------------------------------------------------

void THLVColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVColumn*>(&AFromObject);
    if (from == nullptr)
        return;
    FRowOffset = from->FRowOffset;
    FDataType = from->FDataType;
    FSubType = from->FSubType;
    FLength = from->FLength;
    FSize = from->FSize;
    FScale = from->FScale;
    FCollation = from->FCollation;
    FRequired = from->FRequired;
    FErrorCode = from->FErrorCode;
    FErrorMessage = from->FErrorMessage;
    FGenerated = from->FGenerated;
    FComputed = from->FComputed;
    FDefaulted = from->FDefaulted;
    // With the flags copied, the expression objects are brought in line with them. This must
    // precede the copying of texts and lists, which skips null targets, and it also drops
    // expressions left from this column's former state.
    SetExpressionObjects(ckGenerated, FGenerated);
    SetExpressionObjects(ckComputed, FComputed);
    SetExpressionObjects(ckDefault, FDefaulted);
    // Only the text is copied, into an expression object that has this column as its owner.
    const auto copyExpr = [&](THLVColumnExpr* ATo, THLVColumnExpr* AFrom) {
        if (ATo != nullptr && AFrom != nullptr)
            ATo->SetExpression(AFrom->Expression());
    };
    copyExpr(FGenerateExpr.get(), from->FGenerateExpr.get());
    copyExpr(FComputeExpr.get(), from->FComputeExpr.get());
    copyExpr(FDefaultExpr.get(), from->FDefaultExpr.get());
    if (FReferencedColumns != nullptr && from->FReferencedColumns != nullptr)
        FReferencedColumns->Assign(*from->FReferencedColumns, ACopyReferences);
    if (FReferencedFunctions != nullptr && from->FReferencedFunctions != nullptr)
        FReferencedFunctions->Assign(*from->FReferencedFunctions, ACopyReferences);
    if (FReferencedDefaultColumns != nullptr && from->FReferencedDefaultColumns != nullptr)
        FReferencedDefaultColumns->Assign(*from->FReferencedDefaultColumns, ACopyReferences);
    if (FReferencedDefaultFunctions != nullptr && from->FReferencedDefaultFunctions != nullptr)
        FReferencedDefaultFunctions->Assign(*from->FReferencedDefaultFunctions, ACopyReferences);
    // Has to follow the SetExpressionObjects calls, which clear this flag when neither a generate
    // nor a compute expression is left.
    FReferencesFunctions = from->FReferencesFunctions;
    FIdentity = from->FIdentity;
    FDefaultIdentity = from->FDefaultIdentity;
    FSeedValue = from->FSeedValue;
    FIncrementValue = from->FIncrementValue;
    // An empty or missing list in the source leaves null here, which also drops entries this
    // column had before.
    if (from->FReferencingColumns != nullptr && from->FReferencingColumns->Count() > 0)
        GetReferencingColumns().Assign(*from->FReferencingColumns, ACopyReferences);
    else
        FReferencingColumns.reset();
    FBlobCompression = from->FBlobCompression;
    FOrigin = from->FOrigin;
    FOriginUnique = from->FOriginUnique;
    FOriginKey = from->FOriginKey;
}

// The row offset, the origin fields and the reference lists are copied by Assign but not compared
// here, so a difference in them does not make this test fail.
bool THLVColumn::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVColumn*>(&AObjectToCompare);
    if (other == nullptr)
        return true;
    return FDataType == other->FDataType && FSubType == other->FSubType && FLength == other->FLength &&
           FSize == other->FSize && FScale == other->FScale && FCollation == other->FCollation &&
           FRequired == other->FRequired && FErrorCode == other->FErrorCode &&
           FErrorMessage == other->FErrorMessage && FGenerated == other->FGenerated &&
           SameExpressions(FGenerateExpr.get(), other->FGenerateExpr.get()) && FIdentity == other->FIdentity &&
           FDefaultIdentity == other->FDefaultIdentity && FSeedValue == other->FSeedValue &&
           FIncrementValue == other->FIncrementValue && FComputed == other->FComputed &&
           SameExpressions(FComputeExpr.get(), other->FComputeExpr.get()) && FDefaulted == other->FDefaulted &&
           SameExpressions(FDefaultExpr.get(), other->FDefaultExpr.get()) &&
           FBlobCompression == other->FBlobCompression;
}

// ---- Validation -----------------------------------------------------------------------------------------------------

void THLVColumn::CheckRowIDColumn()
{
    // The name is reserved whatever its case, so "__rowid" leads to the system object error as
    // well.
    if (SameTextNoCase(GetName(), u"__RowID"))
        SystemObjectError();
}

// The first broken rule ends the check, because ColumnError throws.
void THLVColumn::Validate()
{
    THLVCatalogObject::Validate();
    if (FDataType == 0)
        ColumnError(FormatText(u"The data type %s is invalid", {DataTypeName()}));
    // Lengths from 1 to 1024 pass, both ends included. The length of other types is not tested
    // here.
    if (FDataType == HLV_TYPE_CHAR || FDataType == HLV_TYPE_BYTE) {
        if (FLength < 1)
            ColumnError(u"The size is below the minimum of 1");
        if (FLength > 1024)
            ColumnError(u"The size is above the maximum of 1024");
    }
    if (FDataType == HLV_TYPE_DECIMAL) {
        if (FScale < 0)
            ColumnError(u"The scale is below the minimum of 0");
        if (FScale > 4)
            ColumnError(u"The scale is above the maximum of 4");
    }
    // A blob may have compression 0 to 9, while other types must have exactly 0. Changing a blob
    // column with compression 6 to INTEGER therefore fails until the compression is cleared.
    if (FDataType == HLV_TYPE_BLOB ? (FBlobCompression < 0 || FBlobCompression > 9) : FBlobCompression != 0)
        ColumnError(FormatText(u"The compression %s is invalid", {IntegerToStr(FBlobCompression)}));
    if (FIdentity) {
        if (FDataType != HLV_TYPE_INTEGER)
            ColumnError(FormatText(u"The data type %s is invalid for an identity column", {DataTypeName()}));
        if (FDefaulted)
            ColumnError(u"Default expressions cannot be specified for identity columns");
    }
    // GetDefinitionSQL writes just one of these clauses, so a column carrying two of them would
    // lose one in its SQL text.
    if (FGenerated) {
        if (FIdentity)
            ColumnError(u"Identity columns cannot be also generated columns");
        if (FDefaulted)
            ColumnError(u"Default expressions cannot be specified for generated columns");
    }
}

// ---- Stream form ----------------------------------------------------------------------------------------------------

void THLVColumn::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FDataType);
    AStream.WriteInteger(FSubType);
    AStream.WriteInteger(FLength);
    AStream.WriteInteger(FSize);
    AStream.WriteInteger(FScale);
    // The checksum form ends here. Collation, the required flag, expression texts and defaults
    // stay out, so a change in those alone leaves the fields written here the same.
    if (ACRCOnly) {
        AStream.WriteBoolean(FIdentity);
        AStream.WriteBoolean(FComputed);
        AStream.WriteInteger(FBlobCompression);
        return;
    }
    // The version limits and the field order below must match Load exactly. The fields carry no
    // tags, so one that is written but not read would shift everything after it.
    const int64_t version = ListCatalogVersion().Scaled;
    AStream.WriteInteger(FCollation);
    AStream.WriteBoolean(FRequired);
    if (version >= 20400) {
        AStream.WriteInteger(FErrorCode);
        AStream.WriteString(FErrorMessage);
    }
    // This limit is exclusive, unlike the others: a list at exactly 10000 has no generated flag in
    // its stream.
    if (version > 10000) {
        AStream.WriteBoolean(FGenerated);
        if (FGenerated)
            FGenerateExpr->Save(AStream);
    }
    AStream.WriteBoolean(FIdentity);
    AStream.WriteBoolean(FDefaultIdentity);
    AStream.WriteInteger(FSeedValue);
    AStream.WriteInteger(FIncrementValue);
    AStream.WriteBoolean(FComputed);
    if (FComputed)
        FComputeExpr->Save(AStream);
    AStream.WriteBoolean(FDefaulted);
    if (FDefaulted)
        FDefaultExpr->Save(AStream);
    AStream.WriteInteger(FBlobCompression);
    AStream.WriteString(FOrigin);
    if (version >= 10700) {
        AStream.WriteBoolean(FOriginUnique);
        AStream.WriteBoolean(FOriginKey);
    }
}

void THLVColumn::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    // Tests the bytes left before a read, so a short stream ends in a metadata error. Fields read
    // before the failure keep their loaded values.
    const auto need = [&](int64_t ACount) {
        if (AStream.Available() < ACount)
            ColumnError(u"The object stream ends before the object");
    };
    const auto readString = [&](String& AValue) {
        need(4);
        AStream.ReadString(AValue);
    };
    const auto readExpr = [&](THLVColumnExpr* AExpr) {
        need(4);
        AExpr->Load(AStream);
    };
    const int64_t version = ListCatalogVersion().Scaled;
    // Five integers of 4 bytes, the collation and one boolean make 25 bytes, present in every
    // version.
    need(20 + 4 + 1);
    FDataType = AStream.ReadInteger();
    FSubType = AStream.ReadInteger();
    FLength = AStream.ReadInteger();
    FSize = AStream.ReadInteger();
    FScale = AStream.ReadInteger();
    FCollation = AStream.ReadInteger();
    FRequired = AStream.ReadBoolean();
    if (version >= 20400) {
        need(4);
        FErrorCode = AStream.ReadInteger();
        readString(FErrorMessage);
    }
    if (version > 10000) {
        need(1);
        FGenerated = AStream.ReadBoolean();
        // The expression object must exist before readExpr loads into it. A false flag drops an
        // expression held from before the load.
        SetExpressionObjects(ckGenerated, FGenerated);
        if (FGenerated)
            readExpr(FGenerateExpr.get());
    }
    // Two booleans, two integers and another boolean make 11 bytes, tested at once because no
    // optional field lies between them.
    need(1 + 1 + 4 + 4 + 1);
    FIdentity = AStream.ReadBoolean();
    FDefaultIdentity = AStream.ReadBoolean();
    FSeedValue = AStream.ReadInteger();
    FIncrementValue = AStream.ReadInteger();
    FComputed = AStream.ReadBoolean();
    SetExpressionObjects(ckComputed, FComputed);
    if (FComputed)
        readExpr(FComputeExpr.get());
    need(1);
    FDefaulted = AStream.ReadBoolean();
    SetExpressionObjects(ckDefault, FDefaulted);
    if (FDefaulted)
        readExpr(FDefaultExpr.get());
    need(4);
    FBlobCompression = AStream.ReadInteger();
    readString(FOrigin);
    if (version >= 10700) {
        need(2);
        FOriginUnique = AStream.ReadBoolean();
        FOriginKey = AStream.ReadBoolean();
    }
}

// ---- SQL text -------------------------------------------------------------------------------------------------------

String THLVColumn::GetDefinitionSQL(bool AIncludeDescription)
{
    String result = GetDataTypeDefinition(FDataType, FSubType, FLength, FScale);
    if (IsCharacterOrClob(FDataType, FSubType)) {
        const String collation = Config() != nullptr ? Config()->GetInformationCollationName(FCollation) : String();
        result += u" COLLATE " + QuoteString(collation, u'"');
    }
    if (FDataType == HLV_TYPE_BLOB && FBlobCompression != 0)
        result += u" COMPRESSION " + IntegerToStr(FBlobCompression);
    // At most one clause is written, in the order generated, identity, computed, default; a
    // computed column with a default shows only the computed part. An identity with seed 10 and
    // increment 5 ends in (START WITH 10, INCREMENT BY 5).
    if (FGenerated)
        result += u" GENERATED ALWAYS AS " + ExpressionText(FGenerateExpr.get());
    else if (FIdentity)
        result += String(FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                                          : u" GENERATED ALWAYS AS IDENTITY (START WITH ") +
                  IntegerToStr(FSeedValue) + u", INCREMENT BY " + IntegerToStr(FIncrementValue) + u")";
    else if (FComputed)
        result += u" COMPUTED ALWAYS AS " + ExpressionText(FComputeExpr.get());
    else if (FDefaulted)
        result += u" DEFAULT " + ExpressionText(FDefaultExpr.get());
    // The error code and message are part of the NOT NULL clause: without the required flag, or
    // with code 0, a stored message does not reach the SQL.
    if (FRequired) {
        result += u" NOT NULL";
        if (FErrorCode != 0)
            result += u" ERROR CODE " + IntegerToStr(FErrorCode) + u" MESSAGE " +
                      QuoteString(TrimSQL(FErrorMessage), u'\'');
    }
    if (AIncludeDescription && !Description().empty())
        result += u" DESCRIPTION " + QuoteString(TrimSQL(Description()), u'\'');
    return result;
}

// Gives the quoted name and the definition without a verb, so BuildAlterSQL can put ADD COLUMN in
// front.
String THLVColumn::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/, bool /*ARestricted*/)
{
    return QuoteString(GetName(), u'"') + u" " + GetDefinitionSQL(true);
}

String THLVColumn::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP COLUMN " + QuoteString(GetName(), u'"');
}

// Type 0 adds this column, type 2 drops it, and other values alter it into AOtherObject. The text
// is left in FAlterSQL, which stays empty when there is nothing to do.
void THLVColumn::BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                               char16_t /*AStatementTerminator*/)
{
    FAlterSQL.clear();
    if (ADifferenceType == 0) {
        FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false);
        return;
    }
    if (ADifferenceType == 2) {
        FAlterSQL = GetDropSQL(false, false);
        return;
    }
    auto* other = dynamic_cast<THLVColumn*>(AOtherObject);
    if (other == nullptr || Compare(*other, false))
        return;
    // The definition is asked for without its description and the clause is always added here, so
    // that a removed description is written as an empty text instead of going unmentioned.
    FAlterSQL = u"ALTER COLUMN " + QuoteString(GetName(), u'"') + u" AS " + other->GetDefinitionSQL(false) +
                u" DESCRIPTION " + QuoteString(TrimSQL(other->Description()), u'\'');
}

// ---- Alteration -----------------------------------------------------------------------------------------------------

THLVAlterStates THLVColumn::GetAlterState(THLVColumn& AOldColumn)
{
    THLVAlterStates result = AlterStates({asColumnsAltered, asColumnAltered});
    // Texts are compared only where both sides are generated; a switch to or from generated is
    // caught by the flag test below. Letter case does not count as a difference.
    const bool generateTextsDiffer =
        FGenerated && AOldColumn.FGenerated &&
        !SameTextNoCase(ExpressionText(FGenerateExpr.get()), ExpressionText(AOldColumn.FGenerateExpr.get()));
    const bool computeTextsDiffer =
        FComputed && AOldColumn.FComputed &&
        !SameTextNoCase(ExpressionText(FComputeExpr.get()), ExpressionText(AOldColumn.FComputeExpr.get()));
    // A changed compute text is missing here on purpose of the flags it sets: alone it brings the
    // dependent states further down, but no rebuild of rows.
    if (FDataType != AOldColumn.FDataType || FLength != AOldColumn.FLength || FSize != AOldColumn.FSize ||
        FGenerated != AOldColumn.FGenerated || generateTextsDiffer || FComputed != AOldColumn.FComputed)
        result |= AlterStates({asRebuild, asRebuildRows});
    if (FDataType == HLV_TYPE_BLOB && FBlobCompression != AOldColumn.FBlobCompression)
        result |= AlterStates({asRebuild, asRebuildRows});
    // Only the step from optional to required asks for a check, since existing rows may hold
    // nulls; giving up the requirement adds no constraint flag.
    if (FRequired && !AOldColumn.FRequired)
        result |= AlterStates({asConstraintsAltered, asCheckConstraintAltered});
    if (FDataType != AOldColumn.FDataType || FLength != AOldColumn.FLength || FSize != AOldColumn.FSize ||
        FCollation != AOldColumn.FCollation || FGenerated != AOldColumn.FGenerated || generateTextsDiffer ||
        FComputed != AOldColumn.FComputed || computeTextsDiffer)
        result |= DependentAlterState();
    // The position in the old definition is carried over, except after a changed generate
    // expression, when -1 takes its place.
    FOldPosition = generateTextsDiffer ? -1 : AOldColumn.FOldPosition;
    return result;
}

// ---- Collections ----------------------------------------------------------------------------------------------------

void THLVColumns::BuildReferencingColumns()
{
    // Inverts the reference lists: if Total is computed from Price, the list of Total holds Price,
    // and here Price gets Total as a referencing column. Each column is tested against the others,
    // so the work grows with the square of the count.
    for (int32_t i = 0; i < Count(); ++i) {
        THLVColumn* column = GetColumn(i);
        for (int32_t j = 0; j < Count(); ++j) {
            THLVColumn* other = GetColumn(j);
            // A column that refers to itself is not recorded. References made by default
            // expressions sit in another list and do not count either.
            if (other == column || (!other->Generated() && !other->Computed()) || other->ReferencedColumns() == nullptr)
                continue;
            if (other->ReferencedColumns()->FindByID(column->ID(), false) != nullptr)
                column->GetReferencingColumns().Add(other);
        }
        if (column->GetHasReferencingColumns()) {
            // New entries join those already held, so compiling again would leave doubles. Sorting
            // by ID puts equal entries side by side before they are removed.
            column->GetReferencingColumns().SortByID();
            column->GetReferencingColumns().RemoveDuplicates();
        }
    }
}

void THLVColumns::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObjects::Load(AStream);
    BuildColumnLists();
}

void THLVColumns::Validate()
{
    THLVCatalogObjects::Validate();
    BuildColumnLists();
}

// The inversion reads the reference lists of compiled columns, so it must come after the base
// call.
void THLVColumns::Compile()
{
    THLVCatalogObjects::Compile();
    BuildReferencingColumns();
}

} // namespace hlv

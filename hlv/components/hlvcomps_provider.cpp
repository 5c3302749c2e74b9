// SQL engine components, what a data provider asks of the query and the table: the table a query reads and the
// order of its result (read from the SQL text), parameters and command text, and the table's key fields, default
// order, index definitions and key range set from parameters.
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "hlv/components/hlvcomps_query.h"
#include "hlv/components/hlvcomps_table.h"
#include "platform/db_links.h"

namespace hlv {

namespace {

// The words and marks of an SQL text, outside strings and comments: a quoted identifier is one word without its
// quotes (Quoted set), a string literal one mark "'" (its text does not matter here).
struct TSQLToken {
    String Text;
    bool Word = false;
    bool Quoted = false;
};

std::vector<TSQLToken> SQLTokens(const String& AText)
{
    std::vector<TSQLToken> tokens;
    const size_t length = AText.size();
    size_t i = 0;
    const auto isWordChar = [](char16_t AChar) {
        return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') ||
               (AChar >= u'0' && AChar <= u'9') || AChar == u'_' || AChar > 127;
    };
    while (i < length) {
        const char16_t c = AText[i];
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else if (c == u'-' && i + 1 < length && AText[i + 1] == u'-') {
            while (i < length && AText[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < length && AText[i + 1] == u'*') {
            const size_t end = AText.find(u"*/", i + 2);
            i = end == String::npos ? length : end + 2;
        } else if (c == u'\'' || c == u'"') {
            // A doubled quote stands for itself.
            String text;
            ++i;
            while (i < length) {
                if (AText[i] == c) {
                    if (i + 1 < length && AText[i + 1] == c) {
                        text += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += AText[i++];
            }
            if (c == u'"')
                tokens.push_back({text, true, true});
            else
                tokens.push_back({String(u"'"), false, false});
        } else if (isWordChar(c)) {
            const size_t start = i;
            while (i < length && isWordChar(AText[i]))
                ++i;
            tokens.push_back({AText.substr(start, i - start), true, false});
        } else {
            tokens.push_back({String(1, c), false, false});
            ++i;
        }
    }
    return tokens;
}

bool IsKeyword(const TSQLToken& AToken, std::u16string_view AKeyword)
{
    return AToken.Word && !AToken.Quoted && SameText(AToken.Text, AKeyword);
}

// The position of the keyword at parenthesis depth 0 from AStart, else the token count.
size_t FindTopLevel(const std::vector<TSQLToken>& ATokens, size_t AStart, std::u16string_view AKeyword)
{
    int depth = 0;
    for (size_t i = AStart; i < ATokens.size(); ++i) {
        if (!ATokens[i].Word && ATokens[i].Text == u"(")
            ++depth;
        else if (!ATokens[i].Word && ATokens[i].Text == u")")
            --depth;
        else if (depth == 0 && IsKeyword(ATokens[i], AKeyword))
            return i;
    }
    return ATokens.size();
}

// The table of a SELECT over one table: FROM followed by a name and, at most, an alias; "" for anything else
// (several tables, joins, a derived table, another statement).
String SingleTableOf(const std::vector<TSQLToken>& ATokens)
{
    if (ATokens.empty() || !IsKeyword(ATokens[0], u"SELECT"))
        return String();
    const size_t from = FindTopLevel(ATokens, 1, u"FROM");
    if (from + 1 >= ATokens.size() || !ATokens[from + 1].Word)
        return String();
    // A table of a named schema: "schema.table".
    String name = ATokens[from + 1].Text;
    size_t next = from + 2;
    if (next + 1 < ATokens.size() && !ATokens[next].Word && ATokens[next].Text == u"." && ATokens[next + 1].Word) {
        name += u"." + ATokens[next + 1].Text;
        next += 2;
    }
    if (next < ATokens.size() && IsKeyword(ATokens[next], u"AS"))
        ++next;
    if (next < ATokens.size() && ATokens[next].Word &&
        !(IsKeyword(ATokens[next], u"WHERE") || IsKeyword(ATokens[next], u"GROUP") ||
          IsKeyword(ATokens[next], u"ORDER") || IsKeyword(ATokens[next], u"HAVING") ||
          IsKeyword(ATokens[next], u"UNION") || IsKeyword(ATokens[next], u"JOIN") ||
          IsKeyword(ATokens[next], u"INNER") || IsKeyword(ATokens[next], u"LEFT") ||
          IsKeyword(ATokens[next], u"RIGHT") || IsKeyword(ATokens[next], u"FULL") ||
          IsKeyword(ATokens[next], u"CROSS")))
        ++next;
    if (next < ATokens.size() && !IsKeyword(ATokens[next], u"WHERE") && !IsKeyword(ATokens[next], u"GROUP") &&
        !IsKeyword(ATokens[next], u"ORDER") && !IsKeyword(ATokens[next], u"HAVING"))
        return String();
    return name;
}

} // namespace

// ---- Query ----------------------------------------------------------------------------------------------------------

String THLVQuery::PSGetTableName() const { return SingleTableOf(SQLTokens(FSQL)); }

void THLVQuery::PSSetParams(const TParams& AParams)
{
    if (AParams.Count() > 0)
        FParams.AssignValues(AParams);
    Close();
}

void THLVQuery::PSSetCommandText(const String& ACommandText)
{
    if (!ACommandText.empty())
        SetSQL(ACommandText);
}

std::unique_ptr<TIndexDef> THLVQuery::PSGetDefaultOrder() const
{
    const std::vector<TSQLToken> tokens = SQLTokens(FSQL);
    if (SingleTableOf(tokens).empty())
        return nullptr;
    size_t i = FindTopLevel(tokens, 1, u"ORDER");
    if (i + 1 >= tokens.size() || !IsKeyword(tokens[i + 1], u"BY"))
        return nullptr;
    // Each item a column name (a table prefix dropped), ASC or DESC after it; anything else gives no order.
    String fields;
    String descending;
    for (i += 2; i < tokens.size(); ++i) {
        if (!tokens[i].Word || IsKeyword(tokens[i], u"ASC") || IsKeyword(tokens[i], u"DESC"))
            return nullptr;
        // A qualified name ("o.Day") orders by its last part.
        while (i + 2 < tokens.size() && !tokens[i + 1].Word && tokens[i + 1].Text == u"." && tokens[i + 2].Word)
            i += 2;
        const String& name = tokens[i].Text;
        if (name.empty() || (!tokens[i].Quoted && name[0] >= u'0' && name[0] <= u'9'))
            return nullptr;
        fields += (fields.empty() ? u"" : u";") + name;
        if (i + 1 < tokens.size() && (IsKeyword(tokens[i + 1], u"ASC") || IsKeyword(tokens[i + 1], u"DESC"))) {
            if (IsKeyword(tokens[i + 1], u"DESC"))
                descending += (descending.empty() ? u"" : u";") + name;
            ++i;
        }
        if (i + 1 < tokens.size()) {
            if (tokens[i + 1].Word || tokens[i + 1].Text != u",")
                return nullptr;
            ++i;
        }
    }
    if (fields.empty())
        return nullptr;
    auto order = std::make_unique<TIndexDef>();
    order->SetFields(fields);
    order->SetDescFields(descending);
    return order;
}

// ---- Table ----------------------------------------------------------------------------------------------------------

void THLVTable::PSSetCommandText(const String& ACommandText)
{
    if (!ACommandText.empty())
        SetTableName(ACommandText);
}

bool THLVTable::IndexFieldsPresent(const TIndexDef& ADef)
{
    if (FieldCount() == 0)
        FieldDefs().Update();
    const TStringArray names = ADef.FieldNames();
    for (const String& name : names)
        if (FieldCount() > 0 ? FindField(name) == nullptr : FieldDefs().IndexOf(name) < 0)
            return false;
    return !names.empty();
}

String THLVTable::PSGetKeyFields()
{
    try {
        UpdateIndexDefs();
        for (int i = 0; i < FIndexDefs.Count(); ++i) {
            const TIndexDef& def = FIndexDefs[i];
            // A primary key is unique too.
            if (!def.Options().Contains(ixUnique) && !def.Options().Contains(ixPrimary))
                continue;
            bool all = true;
            if (FieldCount() > 0)
                for (const String& name : def.FieldNames())
                    all = all && FindField(name) != nullptr;
            if (all)
                return def.Fields();
        }
    } catch (const std::exception&) {
    }
    return String();
}

std::unique_ptr<TIndexDef> THLVTable::PSGetDefaultOrder()
{
    UpdateIndexDefs();
    const TIndexDef* chosen = nullptr;
    try {
        if (!FIndexName.empty())
            chosen = FFieldsIndex ? FIndexDefs.GetIndexForFields(FIndexName, false) : &FIndexDefs.Find(FIndexName);
    } catch (const std::exception&) {
        chosen = nullptr;
    }
    if (chosen != nullptr && !IndexFieldsPresent(*chosen))
        chosen = nullptr;
    for (const TIndexOption kind : {ixPrimary, ixUnique}) {
        for (int i = 0; chosen == nullptr && i < FIndexDefs.Count(); ++i)
            if (FIndexDefs[i].Options().Contains(kind) && IndexFieldsPresent(FIndexDefs[i]))
                chosen = &FIndexDefs[i];
    }
    if (chosen == nullptr)
        return nullptr;
    auto order = std::make_unique<TIndexDef>();
    order->Assign(*chosen);
    return order;
}

void THLVTable::PSGetIndexDefs(TIndexDefs& ADefs, TIndexOptions AIndexTypes)
{
    UpdateIndexDefs();
    ADefs.Clear();
    for (int i = 0; i < FIndexDefs.Count(); ++i)
        if (AIndexTypes.Empty() || (FIndexDefs[i].Options().Bits() & AIndexTypes.Bits()) != 0)
            ADefs.AddIndexDef().Assign(FIndexDefs[i]);
}

void THLVTable::PSSetParams(const std::vector<std::pair<String, Variant>>& AParams)
{
    RangeFromProviderParams(*this, AParams, [this](int AIndex) -> TField& { return GetIndexField(AIndex); });
    PSReset();
}

} // namespace hlv

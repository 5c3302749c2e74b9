// What the command-line SQL drivers of both engines share: the usage answer, the script they run and a query's rows
// as a table or as JSON.
#include "sqldriver.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "foundation/cvnjson.h"

int SQLDriverUsage(const char* AUsage, bool AAsked)
{
    (AAsked ? std::cout : std::cerr) << AUsage;
    return AAsked ? 0 : 2;
}

// The scan starts at index 1, past the program's own name, and compares whole arguments, so
// "--help=x" does not count.
bool SQLDriverHelpAsked(int AArgc, char** AArgv)
{
    for (int i = 1; i < AArgc; ++i)
        if (std::string_view(AArgv[i]) == "--help")
            return true;
    return false;
}

bool ReadSQLDriverScript(const std::vector<std::string>& AStatements, const std::string& AFile, std::string& AScript,
                         std::string& AError)
{
    // Whatever the caller left in AScript is dropped first, since everything below appends.
    AScript.clear();
    for (const std::string& text : AStatements)
        AScript += text + (text.rfind('.', 0) == 0 ? "\n" : ";\n");
    // Standard input is read only when there are neither statements nor a file name. With both
    // given, the file's text follows the statements.
    if (AFile.empty() && AStatements.empty()) {
        AScript.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (!AFile.empty()) {
        std::ifstream input(AFile, std::ios::binary);
        if (!input) {
            AError = "cannot read " + AFile;
            return false;
        }
        AScript.append(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    }
    return true;
}

// The JSON text passed on to the output whenever the writer has gathered enough, so that a long result never stands
// in memory whole.
class TSQLDriverRows::TSink : public TCVNJSONOutputSink {
public:
    // Only a reference is kept, so the stream must outlive the rows object that owns this sink.
    explicit TSink(std::ostream& AOutput) : FOutput(AOutput) {}
    void WriteJSONOutput(std::u16string_view AText) override { FOutput << StringToUTF8(String(AText)); }

private:
    std::ostream& FOutput;
};

TSQLDriverRows::TSQLDriverRows(std::ostream& AOutput, bool AJson, std::vector<String> AColumns)
    : FOutput(AOutput), FColumns(std::move(AColumns))
{
    if (AJson) {
        FSink = std::make_unique<TSink>(FOutput);
        FWriter = std::make_unique<TCVNJSONWriter>(dtfRaw, 0, true);
        // The writer gets a bare pointer to the sink. FSink is declared before FWriter in the
        // class, so the writer is destroyed first and never holds a dangling sink.
        FWriter->SetOutputSink(FSink.get(), 65536);
        // Opened here rather than at the first row, so a result without rows is still an array.
        FWriter->BeginArray();
        return;
    }
    for (size_t i = 0; i < FColumns.size(); ++i)
        FOutput << (i > 0 ? "\t" : "") << StringToUTF8(FColumns[i]);
    FOutput << "\n";
}

// Defined here because the header only declares TSink and TCVNJSONWriter, and unique_ptr needs the
// complete types to delete them.
TSQLDriverRows::~TSQLDriverRows() = default;

void TSQLDriverRows::AddRow(const std::vector<TSQLDriverValue>& AValues)
{
    // A null FWriter is what marks table mode, as the constructor creates the writer for JSON
    // only.
    if (FWriter == nullptr) {
        for (size_t i = 0; i < AValues.size(); ++i)
            FOutput << (i > 0 ? "\t" : "")
                    << (AValues[i].Kind == TSQLDriverValue::vkNull ? std::string("NULL") : StringToUTF8(AValues[i].Text));
        FOutput << "\n";
    } else {
        // FCount still holds the number of rows before this one, so the separator comes ahead of
        // the second row and later ones.
        if (FCount > 0)
            FWriter->Separator();
        FWriter->BeginObject();
        // Stops at the shorter of the two lists, as a property needs both a name and a value:
        // three values for two columns give two properties.
        for (size_t i = 0; i < AValues.size() && i < FColumns.size(); ++i) {
            const TSQLDriverValue& value = AValues[i];
            switch (value.Kind) {
            case TSQLDriverValue::vkNull: FWriter->NullProperty(FColumns[i]); break;
            case TSQLDriverValue::vkInteger: FWriter->IntegerProperty(FColumns[i], value.Integer); break;
            case TSQLDriverValue::vkFloat: FWriter->FloatProperty(FColumns[i], value.Float); break;
            case TSQLDriverValue::vkBoolean: FWriter->BooleanProperty(FColumns[i], value.Boolean); break;
            case TSQLDriverValue::vkText: FWriter->StringProperty(FColumns[i], value.Text); break;
            }
        }
        FWriter->EndObject();
    }
    ++FCount;
}

void TSQLDriverRows::Finish()
{
    // To be called once, after the last AddRow. The array is closed before the writer's output is
    // taken, so that its end is part of the text.
    if (FWriter != nullptr) {
        FWriter->EndArray();
        FOutput << StringToUTF8(FWriter->Output()) << "\n";
    }
    FOutput << "-- " << FCount << " row(s)\n";
}

// The Object Pascal source's program main block: application properties, the designer instance creation calls and
// the run call, recognised by shape only (any other statement is passed over).
#include "language/source/cvnidentifier.h"
#include "language/source/cvnpascalsource.h"

namespace {

// The class name and creation routine of a designer instance to create.
void CreationCallFor(const TCVNDesignerInstanceName& AItem, String& AClassIdentifier, String& AIdentifier)
{
    // A unit that has a designer file supplies both names itself. For the others they are made up
    // from the item: the name Form1 gives the class TForm1 and the routine CreateForm.
    if (AItem.Unit != nullptr && AItem.Unit->HasDesignerFile()) {
        AClassIdentifier = AItem.Unit->GetDesignerInstanceClassName();
        AIdentifier = AItem.Unit->GetDesignerInstanceCreateMethodName();
    } else {
        AClassIdentifier = u"T" + AItem.Name;
        AIdentifier = u"CreateForm";
    }
}

} // namespace

// From the last token: past a final ".", "end", back to the "begin" that opens the block (nested blocks and
// statements with their own "end" are passed), which must follow ";".
bool TCVNObjectPascalSource::FindProgramBody()
{
    // The flag is put back once the search is over, so looking for the block leaves it as it was
    // before the call.
    const bool hasComments = FHasComments;
    TCVNSourceTokenIterator* iterator = Iterator();
    iterator->Last();
    if (Current() != nullptr && !IsSignificant(Current()))
        PriorSignificant();
    if (IsControlChar(u'.'))
        PriorSignificant();
    bool found = false;
    if (IsSymbol(u"end")) {
        PriorSignificant();
        if (Current() != nullptr) {
            // The token just before the final "end" is remembered as the end of the block. It has
            // to be taken now, because the scan below moves the iterator away from it.
            const int32_t lastLine = iterator->Line(), lastColumn = Current()->FromColumn();
            // Counts the "end" tokens still waiting for their opener while the scan runs
            // backwards. For "begin if A then begin B; end; end." the inner "end" raises it to 1,
            // the inner "begin" lowers it to 0, and the outer "begin", met at 0, stops the loop.
            int32_t depth = 0;
            while (Current() != nullptr) {
                if (IsSymbol(u"end")) {
                    ++depth;
                } else if (IsSymbol(u"begin") || IsSymbol(u"try") || IsSymbol(u"case") || IsSymbol(u"asm")) {
                    // A "try", "case" or "asm" met at depth 0 stops the scan as well. The test for
                    // "begin" after the loop then turns it down, and no block is found.
                    if (depth == 0)
                        break;
                    --depth;
                }
                PriorSignificant();
            }
            if (IsSymbol(u"begin")) {
                const int32_t beginLine = iterator->Line(), beginColumn = Current()->FromColumn();
                PriorSignificant();
                // The step back was only there to look at the token before "begin", so the
                // iterator returns to "begin" and moves on to the first significant token inside,
                // where the block start is marked.
                if (IsSemicolon()) {
                    iterator->MoveTo(beginLine, beginColumn);
                    NextSignificant();
                    MarkBlockStart();
                    FBlockRange->ToPosition()->MoveTo(lastLine, lastColumn);
                    found = true;
                }
            }
        }
    }
    FHasComments = hasComments;
    // Callers read statements straight after a successful search, so the iterator must stand at
    // the start of the block and not where the scan left it.
    if (found)
        StandOnBody();
    return found;
}

// The iterator on the block's first statement (also when it stands on the line of "begin", or after empty lines).
void TCVNObjectPascalSource::StandOnBody()
{
    GotoPosition(FBlockRange->FromPosition()->Line(), FBlockRange->FromPosition()->Column());
}

// Ends a statement after its ";" together with the insignificant tokens that follow on the same
// line. The end mark stops before a second statement on that line, and the next line is not taken
// in, so deleting one statement leaves its neighbours alone.
void TCVNObjectPascalSource::PassSemicolonAndMarkEnd()
{
    const int32_t line = Iterator()->Line();
    Iterator()->Next();
    while (Current() != nullptr && !IsSignificant(Current()) && Iterator()->Line() == line)
        Iterator()->Next();
    MarkDeclarationEnd();
}

// One statement from the current (significant) token up to its ";" or the end of the main block; true when it has
// the shape. The marks of the names and the constant read are left on it.
bool TCVNObjectPascalSource::ReadStatement(TStatementShape AShape, String& AValue, String& AIdentifier)
{
    // The start is marked before the optional "Application." is read, so an insertion or a
    // deletion based on the marks covers the whole statement, qualifier included.
    MarkDeclarationStart();
    bool matched = false;
    // The qualifier is optional. When no "." follows, the position goes back and "Application" is
    // read below as an ordinary name.
    if (IsSymbol(u"Application")) {
        const TScanPosition position = SavePosition();
        NextSignificant();
        if (IsControlChar(u'.'))
            NextSignificant();
        else
            RestorePosition(position);
    }
    const String name = ReadIdentifier();
    // A statement that does not start with an identifier has no shape to test. It falls through to
    // the skipping code below, so the iterator still moves on.
    if (!name.empty()) {
        if (Current() != nullptr && !IsSignificant(Current()))
            NextSignificant();
        switch (AShape) {
        case ssPropertyAssignment:
            // The assignment sign is tested as two control characters, ":" and then "=".
            // "Application.Title := 'Demo';" matches with the name Title, while a value that does
            // not begin with a constant is passed over.
            if (IsControlChar(u':')) {
                NextSignificant();
                if (IsControlChar(u'=')) {
                    NextSignificant();
                    if (IsConstant()) {
                        AIdentifier = name;
                        AValue = ReadConstant();
                        matched = true;
                    }
                }
            }
            break;
        case ssCreationCall:
            // Takes a call of any routine whose first argument starts with a symbol:
            // "Application.CreateForm(TForm1, Form1);" gives the routine CreateForm and the class
            // TForm1. The routine name is not checked here, so callers that care compare it
            // themselves.
            if (IsControlChar(u'(')) {
                NextSignificant();
                if (IsSymbol()) {
                    AIdentifier = name;
                    AValue = ReadClassIdentifier();
                    matched = true;
                }
            }
            break;
        case ssRunCall:
            // Only a run call with a constant as its argument matches. A plain "Application.Run;"
            // has no "(" and is passed over like any other statement.
            if (SameText(name, u"Run") && IsControlChar(u'(')) {
                NextSignificant();
                if (IsConstant()) {
                    AIdentifier = name;
                    AValue = ReadConstant();
                    matched = true;
                }
            }
            break;
        }
    }
    // The rest of the statement.
    if (Current() != nullptr && !IsSignificant(Current()))
        NextSignificant();
    // The first ";" ends the statement, also inside a nested block, so a compound statement is
    // read in several pieces. The last statement may lack its ";", in which case the end of the
    // block closes it.
    while (Current() != nullptr && !IsSemicolon() && !IsEndOfSource())
        NextSignificant();
    if (IsSemicolon())
        PassSemicolonAndMarkEnd();
    else
        MarkDeclarationEnd();
    return matched;
}

// Reads on from the iterator's position until a statement has the shape, so repeated calls walk
// through the block. FindProgramBody must have succeeded before the first call. On true the marks
// belong to the statement found, which is what the replace, insert and delete calls work on.
bool TCVNObjectPascalSource::NextStatement(TStatementShape AShape, String& AValue, String& AIdentifier)
{
    for (;;) {
        if (Current() != nullptr && !IsSignificant(Current()))
            NextSignificant();
        if (IsEndOfSource())
            return false;
        if (ReadStatement(AShape, AValue, AIdentifier))
            return true;
    }
}

bool TCVNObjectPascalSource::NextPropertyAssignment(String& AValue, String& AIdentifier)
{
    return NextStatement(ssPropertyAssignment, AValue, AIdentifier);
}

// The class comes back through the value and the routine through the identifier of the general
// reader, hence the order of the arguments.
bool TCVNObjectPascalSource::NextCreationCall(String& AClassIdentifier, String& AIdentifier)
{
    return NextStatement(ssCreationCall, AClassIdentifier, AIdentifier);
}

bool TCVNObjectPascalSource::NextRunCall(String& AValue)
{
    String name;
    return NextStatement(ssRunCall, AValue, name);
}

// On true the iterator and the marks stay on the assignment, ready for ReplaceConstant. The names
// are compared without regard to case, and the first match wins.
bool TCVNObjectPascalSource::FindApplicationProperty(std::u16string_view AIdentifier)
{
    if (!FindProgramBody())
        return false;
    String value, name;
    while (NextPropertyAssignment(value, name))
        if (SameText(name, AIdentifier))
            return true;
    return false;
}

// An empty result can mean that there is no main block, that the property is not assigned, or that
// its value is empty.
String TCVNObjectPascalSource::GetApplicationProperty(std::u16string_view AIdentifier)
{
    if (!FindProgramBody())
        return String();
    String value, name;
    while (NextPropertyAssignment(value, name))
        if (SameText(name, AIdentifier))
            return value;
    return String();
}

void TCVNObjectPascalSource::ChangeApplicationProperty(std::u16string_view AIdentifier,
                                                       std::u16string_view APropertyValue)
{
    // The search is made for its side effect too: it leaves the constant marked, and that is what
    // gets replaced. A property that is not assigned yet is reported, not added.
    if (FindApplicationProperty(AIdentifier))
        ReplaceConstant(APropertyValue);
    else
        Report(u"Error changing the %s application property in the %s %s", {String(AIdentifier)});
}

// Both the class and the routine must match, so a call for the same class through another routine
// is not found. On true the marks stay on the call.
bool TCVNObjectPascalSource::FindDesignerInstanceCreateCall(std::u16string_view AClassIdentifier,
                                                            std::u16string_view AIdentifier)
{
    if (!FindProgramBody())
        return false;
    String classIdentifier, routine;
    while (NextCreationCall(classIdentifier, routine))
        if (SameText(classIdentifier, AClassIdentifier) && SameText(routine, AIdentifier))
            return true;
    return false;
}

bool TCVNObjectPascalSource::DesignerInstanceCreateCallExists(std::u16string_view AClassIdentifier,
                                                              std::u16string_view AIdentifier)
{
    // The search moves the iterator, so its position is put back and the question can be asked
    // without losing the place.
    const TScanPosition position = SavePosition();
    const bool exists = FindDesignerInstanceCreateCall(AClassIdentifier, AIdentifier);
    RestorePosition(position);
    return exists;
}

bool TCVNObjectPascalSource::FindApplicationRunCall(String& AIdentifier)
{
    AIdentifier.clear();
    if (!FindProgramBody())
        return false;
    String value;
    if (NextRunCall(value))
        AIdentifier = value;
    // The result tells only that the main block was found. With a block but no matching run call
    // it is still true, and AIdentifier is empty.
    return true;
}

void TCVNObjectPascalSource::GetDesignerInstanceCreateCalls(TStringArray& AIdentifiers)
{
    if (!FindProgramBody())
        return;
    String classIdentifier, routine;
    // Names are appended in source order to what the array already holds, whichever routine makes
    // the call. The class prefix is stripped, so the names can be compared with instance names.
    while (NextCreationCall(classIdentifier, routine))
        AIdentifiers.push_back(StripClassNamePrefix(classIdentifier));
}

// One whole line with its line break. For CreateForm and TForm1 it is one indent level followed by
// "Application.CreateForm(TForm1);".
String TCVNObjectPascalSource::CreationCallText(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier)
{
    return GetIndent(1) + u"Application." + String(AIdentifier) + u"(" + String(AClassIdentifier) + u");\r\n";
}

bool TCVNObjectPascalSource::InsertCreationCall(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier)
{
    if (!FindProgramBody())
        return false;
    String value;
    // Without a run call the new call goes before the final "end", after every other statement, so that calls
    // appended one after another keep their order.
    if (!NextRunCall(value))
        MarkDeclarationStart();
    // Either way the declaration start is now where the new line belongs: on the run call that was
    // found, or where the search for it ended.
    InsertBeforeDeclaration(CreationCallText(AClassIdentifier, AIdentifier));
    return true;
}

void TCVNObjectPascalSource::AddDesignerInstanceCreateCall(std::u16string_view AClassIdentifier,
                                                           std::u16string_view AIdentifier)
{
    // Adding a call that is already there does nothing, so the method can be repeated without
    // making duplicates.
    if (DesignerInstanceCreateCallExists(AClassIdentifier, AIdentifier))
        return;
    if (!InsertCreationCall(AClassIdentifier, AIdentifier))
        Report(u"Error adding the designer instance creation call for the %s class in the %s %s",
               {String(AClassIdentifier)});
}

// Renames only the first call that matches both class and routine. The replacement relies on the
// marks that the search leaves on the class name.
void TCVNObjectPascalSource::RenameDesignerInstanceCreateCall(std::u16string_view AClassIdentifier,
                                                              std::u16string_view ANewClassIdentifier,
                                                              std::u16string_view AIdentifier)
{
    if (FindDesignerInstanceCreateCall(AClassIdentifier, AIdentifier))
        ReplaceClassIdentifier(ANewClassIdentifier);
    else
        Report(u"Error renaming the %s class to %s in the designer instance creation call in the %s %s",
               {String(AClassIdentifier), String(ANewClassIdentifier)});
}

// Unlike the single rename this takes any routine and goes on after each replacement. Only a
// missing main block is reported; finding no call of the class is not an error.
void TCVNObjectPascalSource::RenameAllDesignerInstanceCreateCalls(std::u16string_view AClassIdentifier,
                                                                  std::u16string_view ANewClassIdentifier)
{
    if (!FindProgramBody()) {
        Report(u"Error renaming the %s class to %s in the designer instance creation calls in the %s %s",
               {String(AClassIdentifier), String(ANewClassIdentifier)});
        return;
    }
    String classIdentifier, routine;
    while (NextCreationCall(classIdentifier, routine))
        if (SameText(classIdentifier, AClassIdentifier))
            ReplaceClassIdentifier(ANewClassIdentifier);
}

void TCVNObjectPascalSource::RemoveDesignerInstanceCreateCall(std::u16string_view AClassIdentifier,
                                                              std::u16string_view AIdentifier)
{
    // A call that is not found needs no removal, so nothing is reported.
    if (FindDesignerInstanceCreateCall(AClassIdentifier, AIdentifier))
        DeleteDeclarationLines();
}

// Brings the calls into line with the wanted list in one pass. The first i items already have
// their calls, in list order, before the iterator. With A, B, C wanted and calls for A, C, X: A is
// kept, B is inserted before C, C is then kept, and X is deleted.
void TCVNObjectPascalSource::UpdateDesignerInstanceCreateCalls(const TCVNDesignerInstanceNames& AIdentifiers)
{
    if (!FindProgramBody())
        return;
    auto indexOf = [&](std::u16string_view AName) {
        // Gives the first index with that name, or -1. Only names are compared, so an existing
        // call in the right place stays as it is, whatever its routine.
        for (size_t k = 0; k < AIdentifiers.size(); ++k)
            if (SameText(AIdentifiers[k].Name, AName))
                return static_cast<int64_t>(k);
        return static_cast<int64_t>(-1);
    };
    size_t i = 0;
    String classIdentifier, routine;
    while (NextCreationCall(classIdentifier, routine)) {
        const int64_t k = indexOf(StripClassNamePrefix(classIdentifier));
        // The index is signed so that -1 is less than i even when i is 0. Compared as an unsigned
        // value, an unwanted call would look like one that comes too early.
        if (k < static_cast<int64_t>(i)) {
            // Not wanted, or already created by an earlier call: the iterator goes on with the next statement.
            DeleteDeclarationLines();
        } else if (k > static_cast<int64_t>(i)) {
            // The wanted item goes before it; the iterator comes back to this call, which is examined again.
            String itemClass, itemRoutine;
            CreationCallFor(AIdentifiers[i], itemClass, itemRoutine);
            InsertBeforeDeclaration(CreationCallText(itemClass, itemRoutine));
            ++i;
        } else {
            ++i;
        }
    }
    // Items the walk did not reach have no call yet. Each is added through its own search of the
    // block, since the walk has used up the iterator, and each goes before the run call when there
    // is one, so the list order is kept.
    for (; i < AIdentifiers.size(); ++i) {
        String itemClass, itemRoutine;
        CreationCallFor(AIdentifiers[i], itemClass, itemRoutine);
        AddDesignerInstanceCreateCall(itemClass, itemRoutine);
    }
}

// The result of the search is not needed: the identifier is cleared first and stays empty when
// there is no block or no matching run call.
String TCVNObjectPascalSource::GetDesignerInstanceInApplicationRunCall()
{
    String identifier;
    FindApplicationRunCall(identifier);
    return identifier;
}

void TCVNObjectPascalSource::RenameDesignerInstanceInApplicationRunCall(std::u16string_view AIdentifier,
                                                                        std::u16string_view ANewIdentifier)
{
    String value;
    // The argument is replaced whatever name it holds; AIdentifier serves only the report. The run
    // call names the instance in a string constant, so Form2 is written as 'Form2' with its
    // quotes.
    if (FindProgramBody() && NextRunCall(value))
        ReplaceConstant(u"'" + String(ANewIdentifier) + u"'");
    else
        Report(u"Error renaming the %s instance to %s in the application run call in the %s %s",
               {String(AIdentifier), String(ANewIdentifier)});
}

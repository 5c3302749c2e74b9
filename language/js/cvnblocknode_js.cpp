// The JavaScript of statement lists and blocks: block functions, try ... except/finally with their handlers.
#include "language/syntax/cvnblocknode.h"
#include "language/js/cvnjsemitter.h"

namespace {

// indentation, AOpening, new line, indentation, "{", new line, indent, the statements, outdent, indentation, "}".
void EmitBracedStatements(TCVNJavaScriptEmitter& AEmitter, std::u16string_view AOpening, TCVNStatementNodes& AList,
                          std::u16string_view AFirstLine = {})
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(AOpening);
    AEmitter.EmitNewLine();
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"{");
    AEmitter.EmitNewLine();
    // An empty list with a first line skips this whole part, so an except block without statements
    // becomes "catch($e)" with empty braces and no wrapping line. With statements, the first line
    // precedes them at the same indentation.
    if (AList.Count() > 0 || AFirstLine.empty()) {
        AEmitter.Indent();
        if (!AFirstLine.empty()) {
            AEmitter.EmitIndentation();
            AEmitter.Emit(AFirstLine);
            AEmitter.EmitNewLine();
        }
        AList.EmitJavaScript(AEmitter);
        AEmitter.Outdent();
    }
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"}");
    AEmitter.EmitNewLine();
}

} // namespace

void TCVNStatementNodes::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // Nothing is written between statements, so each one has to emit its own indentation,
    // terminator and line end.
    for (int32_t i = 0; i < Count(); ++i)
        GetStatement(i)->EmitJavaScript(AEmitter);
}

void TCVNListBlockNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // The braced form always indents its statements one level and returns here, so the indentation
    // below is never added on top of it.
    if (NeedsBraces()) {
        AEmitter.EmitIndentation();
        AEmitter.Emit(u"{");
        AEmitter.EmitNewLine();
        AEmitter.Indent();
        FStatements->EmitJavaScript(AEmitter);
        AEmitter.Outdent();
        AEmitter.EmitIndentation();
        AEmitter.Emit(u"}");
        AEmitter.EmitNewLine();
        return;
    }
    // Without braces, only a list under an upper statement is indented; otherwise the statements
    // stay at the caller's level. Indent and Outdent test the same field, which keeps the level
    // balanced.
    if (FUpperStatement)
        AEmitter.Indent();
    FStatements->EmitJavaScript(AEmitter);
    if (FUpperStatement)
        AEmitter.Outdent();
}

void TCVNExceptBlockNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // The caught value is wrapped as an exception object first.
    EmitBracedStatements(AEmitter, u"catch($e)", *FStatements,
                         AEmitter.Compressed() ? u"$e=$we($e);" : u"$e = $we($e);");
}

void TCVNFinallyBlockNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    EmitBracedStatements(AEmitter, u"finally", *FStatements);
}

void TCVNTryBlockNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    EmitBracedStatements(AEmitter, u"try", *FStatements);
    // Exactly one handler follows the try part. FExceptBlock is read in either case, so it must
    // exist even for try ... finally, and an inactive one selects the finally block without a
    // further test.
    if (FExceptBlock->FActive)
        FExceptBlock->EmitJavaScript(AEmitter);
    else
        FFinallyBlock->EmitJavaScript(AEmitter);
}

// External instructions: the module route against the recording test module (blocks, counts, instance types and
// handle order, result codes, refused blocks, module errors, origins) and the in-process route against a registered
// C++ class (conversions both ways, overloads, enumerations, dynamic arrays, nil and freed objects).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/cvnexception.h"
#include "foundation/cvnvariant.h"
#include "language/app/cvnappmodule.h"
#include "language/app/cvnapplication.h"
#include "language/app/cvnexternalapi.h"
#include "language/syntax/cvnruntimenodes.h"
#include "platform/reflection.h"
#include "tests/fixtures/extmodule.h"
#include "tests/language/vmargumentnodes.h"
#include "tests/vm/vmbuiltinkit.h"
#include "vm/cvnexternal.h"
#include "vm/cvnexternalinstr.h"
#include "vm/cvnexternalvalue.h"

namespace fs = std::filesystem;

using namespace vmtest;

namespace {

// Writes two capital digits for a byte, high half first, so 0x0A becomes "0A". Expected blocks in
// the tests must therefore be written in capitals. A size of 0 gives an empty text without
// touching AData.
std::string Hex(const uint8_t* AData, size_t ASize)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < ASize; ++i) {
        text += digits[AData[i] >> 4];
        text += digits[AData[i] & 15];
    }
    return text;
}

// Reads two digits at a time, so "0201" becomes the bytes 2 and 1. The loop condition i + 1 < size
// drops a lone last digit, and an empty text gives no bytes. A pair that does not start with a hex
// digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& AText)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < AText.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(AText.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Stores AValue into parameter slot AIndex of the frame being built: a parameter's default.
class TDefaultStore : public TCVNInstruction {
public:
    // Holds its own copy of the value, so the instruction does not depend on the node that created
    // it.
    TDefaultStore(int32_t AIndex, TCVNValue AValue) : TCVNInstruction(nullptr), FIndex(AIndex), FValue(AValue) {}
    void Execute(TCVNExecutionContextBase& AContext) const override { AContext.FCurrentFrame[FIndex] = FValue; }

private:
    int32_t FIndex;
    TCVNValue FValue;
};

// A parameter whose default is optional. A null ADefault makes it a required one, for which no
// default instruction is created; otherwise the value is copied, so the caller's variable may go
// out of scope.
class TDefaultedParameter : public TCVNDeclarationNode {
public:
    TDefaultedParameter(int32_t AIndex, const TCVNValue* ADefault) : TCVNDeclarationNode(nullptr), FIndex(AIndex)
    {
        if (ADefault)
            FDefault = std::make_unique<TCVNValue>(*ADefault);
    }
    // Builds a new instruction at each request and hands it to the caller. A null pointer is the
    // answer for a parameter without a default.
    TCVNInstructionPtr CreateParameterDefaultInstruction() override
    {
        return FDefault ? std::make_unique<TDefaultStore>(FIndex, *FDefault) : nullptr;
    }

private:
    int32_t FIndex;
    std::unique_ptr<TCVNValue> FDefault;
};

// A routine or method declaration with its parameters.
class TExtRoutineNode : public TCVNClassRoutineDeclarationNode {
public:
    TExtRoutineNode() : TCVNClassRoutineDeclarationNode(nullptr, dtExternal) {}
    // Appends to AList in declaration order without clearing it. The pointers stay owned by
    // Parameters, so the list must not outlive this node.
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const override
    {
        for (const auto& parameter : Parameters)
            AList.push_back(parameter.get());
    }
    void AddParameter(const TCVNValue* ADefault = nullptr)
    {
        // The size before the insertion is the new parameter's index, so the first one gets slot
        // 0, the second slot 1. Parameters must thus be added in the order they are declared.
        Parameters.push_back(std::make_unique<TDefaultedParameter>(static_cast<int32_t>(Parameters.size()), ADefault));
    }
    std::vector<std::unique_ptr<TDefaultedParameter>> Parameters;
};

// A call of an external declaration as the compiler builds it: the external instructions lay out their calls from
// the declaration the node names. Its result goes to local ResultIndex.
class TBuiltinCallNode : public TCVNRoutineReferenceNode {
public:
    TBuiltinCallNode() : TCVNRoutineReferenceNode(nullptr) {}

    TCVNInstructionOperand GetResultLocation() const override { return ioLocal; }
    int32_t GetResultStackIndex() const override { return ResultIndex; }

    int32_t ResultIndex = 0;
};

// Runs external instructions on local slots: arguments from locals 16 and up, the receiver in local 8, the class
// operand of "is" in local 9, results in local 0.
class TExternalRunner {
public:
    // The slots have to stay apart: argument i lives in local 16 + i, so arguments do not run into
    // the receiver in 8, the class in 9 or the result in 0.
    static constexpr int32_t ReceiverSlot = 8;
    static constexpr int32_t ClassSlot = 9;
    static constexpr int32_t FirstArgumentSlot = 16;

    // A call node of ACount arguments on ADeclaration (a receiver when AQualified).
    TBuiltinCallNode* Node(TCVNDeclarationNode* ADeclaration, int32_t ACount, bool AQualified)
    {
        auto node = std::make_unique<TBuiltinCallNode>();
        node->ResultIndex = 0;
        node->FDeclaration = ADeclaration;
        // The arguments are references to locals, not values. An instruction can so be built once
        // and run many times, with Run storing new values in the same slots.
        for (int32_t i = 0; i < ACount; ++i)
            node->FArgumentExprs->AddExpr(LocalArgumentNode(i, FirstArgumentSlot + i));
        // Without a qualifier the node has no receiver expression. Run still stores its AReceiver
        // in local 8, but an unqualified call has no operand that names this slot.
        if (AQualified)
            node->SetQualifierExpr(OperandNode(ReceiverSlot, ioLocal));
        // The runner owns the node from here on. Growth of the vector moves the unique_ptr and not
        // the node, so pointers handed out earlier stay valid.
        FNodes.push_back(std::move(node));
        return static_cast<TBuiltinCallNode*>(FNodes.back().get());
    }

    // ACount is the number of arguments written at the call and may be smaller than the
    // declaration's parameter count, which is how omitted defaults are tested. The returned
    // reference stays valid as long as the runner lives. Tests create the module or binding before
    // the runner, so the instructions are destroyed before the declarations they were built from.
    template <class T> const T& Make(TCVNDeclarationNode* ADeclaration, int32_t ACount, bool AQualified = false)
    {
        auto instruction = std::make_unique<T>(Node(ADeclaration, ACount, AQualified));
        const T& result = *instruction;
        FInstructions.push_back(std::move(instruction));
        return result;
    }

    // Both operands are read from locals at run time. Run fills the receiver slot but not the
    // class slot, so a test must store the right operand in ClassSlot before it calls Run.
    const TCVNExternalInstanceOfClassInstruction& MakeIs()
    {
        auto node = std::make_unique<TFakeBinaryNode>(eoIS);
        node->ResultIndex = 0;
        node->SetLeftExpr(OperandNode(ReceiverSlot, ioLocal));
        node->SetRightExpr(OperandNode(ClassSlot, ioLocal));
        auto instruction = std::make_unique<TCVNExternalInstanceOfClassInstruction>(node.get());
        FNodes.push_back(std::move(node));
        const auto& result = *instruction;
        FInstructions.push_back(std::move(instruction));
        return result;
    }

    // Runs with the receiver and arguments given; the result slot starts as AResult.
    Expect Run(const TCVNInstruction& AInstruction, const TCVNValue& AReceiver, const std::vector<TCVNValue>& AArguments,
               const TCVNValue& AResult = TCVNValue())
    {
        // All slots are filled before the state is saved, so undoing a failed call goes back to a
        // frame that already holds these inputs.
        Context.Local(ReceiverSlot) = AReceiver;
        for (size_t i = 0; i < AArguments.size(); ++i)
            Context.Local(FirstArgumentSlot + static_cast<int32_t>(i)) = AArguments[i];
        // Presetting the target lets a test tell "nothing was stored" from "a value was stored": a
        // call that leaves its result alone still shows AResult afterwards.
        Context.Local(0) = AResult;
        const TCVNFrameState state = Context.SaveFrameState();
        try {
            AInstruction.Execute(Context);
        } catch (const Exception& e) {
            // An instruction may throw while the frame of its call is half built. Going back to
            // the saved state lets the same runner be used for the next call, as the table tests
            // do.
            Context.RestoreFrameState(state);
            return Error(e.Message());
        }
        // A call that succeeds has to give back the stack it took. This records a failure without
        // ending the run, so the outcome is still returned.
        EXPECT_EQ(Context.FStackDepth, state.Depth);
        return Ok(Context.Local(0));
    }

    // Public because tests read the target in local 0 after a failure, place the class operand of
    // "is", and set the global object here.
    TTestContext Context{16, 40};

private:
    // Members are destroyed in reverse order, so the instructions go before the nodes they were
    // built from.
    std::vector<std::unique_ptr<TCVNExprNode>> FNodes;
    std::vector<TCVNInstructionPtr> FInstructions;
};

// Puts both outcomes into one text so that a table can list them side by side: a failure is "E "
// and the message, a success the text of OutcomeText, such as "I 1" or "S kept".
std::string Text(const Expect& AOutcome)
{
    if (!AOutcome.IsOk)
        return "E " + UTF8(AOutcome.Error);
    return OutcomeText(AOutcome);
}

// ---- Module route -----------------------------------------------------------------------------------------------

// The recording module copied into a folder of its own and opened as "Things".
class TThingsModule {
public:
    TThingsModule() : App(u"Demo", atServerApplication)
    {
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // writable buffer and why the path is taken from the pattern afterwards.
        std::string pattern = (fs::temp_directory_path() / "cvnextmod-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
        // The file gets the name the module is created with, "Things", which is also the name the
        // expected error messages contain. A separate copy gives the fixture a library file of its
        // own.
        fs::copy_file(CVN_TEST_EXT_MODULE, FPath / "Things.so");
        Module = std::make_unique<TCVNApplicationModule>(&App, u"Things");
        Module->Open(UTF8ToString(FPath.string()), true, nullptr, 0, 0);
        // The two test exports are looked up in the library the module itself has opened, so they
        // read and set the state of the very instance that the calls go to.
        LastCallFunction = reinterpret_cast<const ExtModuleCall* (*)()>(
            ::dlsym(Module->ModuleInstance(), "ExtModuleLastCall"));
        SetResultFunction =
            reinterpret_cast<void (*)(const void*, int32_t)>(::dlsym(Module->ModuleInstance(), "ExtModuleSetResult"));
        // Without these exports the tests could not observe anything, so the fixture stops here
        // and not later through a null function pointer.
        if (!LastCallFunction || !SetResultFunction)
            throw std::runtime_error("the recording module lacks its test exports");
    }
    ~TThingsModule()
    {
        // The module is let go before its folder is removed. The reset does nothing if a test has
        // already destroyed the module. With an error_code, remove_all reports a failure there and
        // does not throw out of the destructor.
        Module.reset();
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }

    // Asks the library again at each use. The record is reached through a pointer the library
    // returns, so a reference to it must not be used once the library is unloaded.
    const ExtModuleCall& LastCall() const { return *LastCallFunction(); }
    std::string LastBlock() const
    {
        // BlockSize is what the caller reported and may exceed what the record can hold. The
        // minimum keeps Hex inside the stored bytes; a longer block would show just its beginning.
        return Hex(LastCall().Block, static_cast<size_t>(std::min<int64_t>(LastCall().BlockSize, EXTMODULE_BLOCK_CAPACITY)));
    }
    std::string LastValue() const { return Hex(LastCall().Value, static_cast<size_t>(LastCall().ValueSize)); }
    // The next results answer these bytes, reported as ASize (-1: the Integer 1 again).
    void SetResult(const std::string& AHex, int32_t ASize)
    {
        // The decoded bytes live until this method returns, so the module has to take them over
        // during the call. ASize is passed on as it is and may be smaller than the bytes given,
        // which is how a cut-off block is made.
        const std::vector<uint8_t> bytes = FromHex(AHex);
        SetResultFunction(bytes.data(), ASize);
    }
    // Two digits make a byte, so "0201" is reported as size 2.
    void SetResult(const std::string& AHex) { SetResult(AHex, static_cast<int32_t>(AHex.size() / 2)); }

    // Values the module's handles make (they carry its origin).
    TCVNValue Object(intptr_t AHandle = EXTMODULE_INSTANCE) const
    {
        // The tag marks the handle as this module's own. The same number under another origin is
        // refused before the module is called.
        return TCVNValue::ExtInstance(AHandle, Module->ExternalTag());
    }
    TCVNValue Class(intptr_t AHandle = EXTMODULE_CLASS_TYPE) const
    {
        return TCVNValue::ExtClass(AHandle, Module->ExternalTag());
    }

    // Declarations bound through the module.
    template <class T> T& Bound(intptr_t AData)
    {
        // Setting FModule ties the declaration to the module route. TWidgetBinding::Keep leaves it
        // unset, and the same instruction classes then run in process. AData is the handle the
        // module receives for the declaration.
        auto declaration = std::make_unique<T>();
        declaration->FModule = Module.get();
        declaration->FExternalData = AData;
        T& result = *declaration;
        FDeclarations.push_back(std::move(declaration));
        return result;
    }

    // Declared before Module because the module is created with a pointer to it and must be gone
    // first.
    TCVNApplication App;
    std::unique_ptr<TCVNApplicationModule> Module;

private:
    fs::path FPath;
    const ExtModuleCall* (*LastCallFunction)() = nullptr;
    void (*SetResultFunction)(const void*, int32_t) = nullptr;
    std::vector<std::unique_ptr<TCVNDeclarationNode>> FDeclarations;
};

// Bound and Keep create declarations with make_unique and no arguments, so the node types they are
// used with need a default constructor.
struct TProperty : public TCVNClassPropertyDeclarationNode {
    TProperty() : TCVNClassPropertyDeclarationNode(nullptr) {}
};
struct TVariable : public TCVNVariableDeclarationNode {
    TVariable() : TCVNVariableDeclarationNode(nullptr, dtExternal) {}
};

} // namespace

TEST(CVNExternalModuleRoute, ArgumentBlocksAreTheGoldenBytesAndNoArgumentsSendNoBlock)
{
    TThingsModule things;
    TExternalRunner runner;
    // The three parameters have no default, so the call below must write three arguments.
    TExtRoutineNode& call = things.Bound<TExtRoutineNode>(EXTMODULE_ROUTINE);
    for (int i = 0; i < 3; ++i)
        call.AddParameter();
    const auto& function = runner.Make<TCVNExternalFunctionCallInstruction>(&call, 3);
    // One argument of each layout: a fixed eight-byte number, a single byte, and a text whose
    // length varies. The "I 1" is the module's standing answer until SetResult replaces it.
    EXPECT_EQ(Text(runner.Run(function, TCVNValue(), {TCVNValue(int64_t{5}), TCVNValue(true), TCVNValue(u"ab")})),
              "I 1");
    EXPECT_STREQ(things.LastCall().Export, "ExecuteCVNModuleFunction");
    EXPECT_EQ(things.LastCall().First, EXTMODULE_ROUTINE);
    EXPECT_EQ(things.LastCall().Count, 3);
    // Traced by hand: 0A and the Int64 5 with its low byte first make 9 bytes, 02 01 is Boolean
    // true, and 0D is followed by a 32-bit count of 2 and the UTF-16 units 0061 and 0062. The
    // count is in characters and not in bytes. The values follow each other without padding, 20
    // bytes in all.
    EXPECT_EQ(things.LastBlock(), "0A0500000000000000"
                                  "0201"
                                  "0D0200000061006200");

    // A procedure without arguments: a nil block, size 0, count 0.
    TExtRoutineNode& bare = things.Bound<TExtRoutineNode>(EXTMODULE_ROUTINE);
    const auto& procedure = runner.Make<TCVNExternalProcedureCallInstruction>(&bare, 0);
    // A procedure has no result to store, so the text put into local 0 beforehand has to survive
    // the call.
    EXPECT_EQ(Text(runner.Run(procedure, TCVNValue(), {}, TCVNValue(u"kept"))), "S kept");
    EXPECT_STREQ(things.LastCall().Export, "ExecuteCVNModuleProcedure");
    // Checks the pointer itself: the module gets a null block, not a pointer to an empty one.
    EXPECT_TRUE(things.LastCall().BlockIsNull);
    EXPECT_EQ(things.LastCall().BlockSize, 0);
    EXPECT_EQ(things.LastCall().Count, 0);

    // Instance and Method arguments travel as the type byte alone... an Instance as its handle and version.
    TExtRoutineNode& two = things.Bound<TExtRoutineNode>(EXTMODULE_ROUTINE);
    two.AddParameter();
    two.AddParameter();
    const auto& pair = runner.Make<TCVNExternalProcedureCallInstruction>(&two, 2);
    runner.Run(pair, TCVNValue(), {TCVNValue(TCVNInstance{3, 4}), TCVNValue(TCVNMethod{})});
    // 09 is followed by two 32-bit numbers, the handle 3 and the version 4. The Method adds the
    // single byte 0B, so a reader of the block must not expect a payload after it.
    EXPECT_EQ(things.LastBlock(), "090300000004000000"
                                  "0B");
}

TEST(CVNExternalModuleRoute, OmittedArgumentsTravelAsTheirDefaultsWithTheWrittenCount)
{
    TThingsModule things;
    TExternalRunner runner;
    TExtRoutineNode& call = things.Bound<TExtRoutineNode>(EXTMODULE_ROUTINE);
    const TCVNValue nine(int64_t{9});
    call.AddParameter();
    call.AddParameter(&nine);
    // Two parameters are declared but one argument is written, so the second value has to come
    // from the parameter's default instruction.
    const auto& function = runner.Make<TCVNExternalFunctionCallInstruction>(&call, 1);
    // The frame has room for both parameters even though one was written; the default needs its
    // slot before the block is made from the frame.
    EXPECT_EQ(function.FParameterCount, 2);
    EXPECT_EQ(function.FStackFrameSize, 2);
    EXPECT_EQ(Text(runner.Run(function, TCVNValue(), {TCVNValue(int64_t{5})})), "I 1");
    // The count tells the module what was written, 1, while the block carries both values, 5 and
    // the default 9. The two numbers differ on purpose, so the count must not be used as the
    // number of values in the block.
    EXPECT_EQ(things.LastCall().Count, 1);
    EXPECT_EQ(things.LastBlock(), "0A0500000000000000"
                                  "0A0900000000000000");
}

TEST(CVNExternalModuleRoute, ResultCodesWithoutValueLeaveTheTargetAndRefusedBlocksRaiseTheModuleError)
{
    TThingsModule things;
    TExternalRunner runner;
    TExtRoutineNode& call = things.Bound<TExtRoutineNode>(EXTMODULE_ROUTINE);
    const auto& function = runner.Make<TCVNExternalFunctionCallInstruction>(&call, 0);
    const TCVNValue kept(u"kept");
    // Rows with a lone type byte carry no value and leave the target alone. Of the refused ones,
    // the String row claims 5 characters, which is 10 bytes, but 4 follow, and the Integer row
    // reports 4 bytes where the type byte and number take 9. An empty block is refused too, since
    // it lacks even a type byte.
    const struct {
        std::string Block;
        // Kept apart from the text so that a row can report less than it supplies, as the Integer
        // row with size 4 does.
        int32_t Size;
        std::string Expected;
    } cases[] = {
        {"00", 1, "S kept"},
        {"01", 1, "S kept"},
        {"04", 1, "S kept"},
        {"08", 1, "S kept"},
        {"0C", 1, "S kept"},
        {"0B0100000002000000030000", 13, "S kept"}, // a Method: no routine is taken from a module
        {"8D010000004100", 7, "S A"},                 // the high bit is ignored
        {"0DFFFFFFFF", 5, "S "},                      // a negative count is the empty String
        {"0A07000000000000000000", 11, "I 7"},        // bytes after the value are not read
        {"0D0500000061006200", 9, "E An error occurred with the module Things (Invalid flat value block)"},
        {"0A0700000000000000", 4, "E An error occurred with the module Things (Invalid flat value block)"},
        {"", 0, "E An error occurred with the module Things (Invalid flat value block)"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Block);
        things.SetResult(item.Block, item.Size);
        // Run stores "kept" again before each case, so a value left by one row cannot make the
        // next one pass.
        EXPECT_EQ(Text(runner.Run(function, TCVNValue(), {}, kept)), item.Expected);
        // A refused block must not damage the target either: the old text is still in local 0
        // after the exception.
        if (item.Expected[0] == 'E') {
            EXPECT_EQ(UTF8(runner.Context.Local(0).GetAsString()), "kept");
        }
    }
    // An Instance result is the script object of that handle and version; a handle result is the module's own.
    things.SetResult("090300000004000000");
    // The eight bytes after 09 are read back as the two 32-bit numbers 3 and 4, the same layout in
    // which an Instance argument is sent.
    runner.Run(function, TCVNValue(), {});
    EXPECT_TRUE(runner.Context.Local(0).GetAsInstance() == (TCVNInstance{3, 4}));
    // BC 02 with the low byte first is 0x02BC, or 700, which is the handle behind
    // EXTMODULE_INSTANCE. The block holds a type byte and the handle but no origin, so the origin
    // of the result has to come from the module that answered.
    things.SetResult("07BC02000000000000");
    runner.Run(function, TCVNValue(), {});
    EXPECT_EQ(runner.Context.Local(0).GetAsExtInstance(), EXTMODULE_INSTANCE);
    EXPECT_EQ(runner.Context.Local(0).GetExtOrigin(), things.Module->ExternalTag());
}

TEST(CVNExternalModuleRoute, MembersSendInstanceTypeHandlesAndCountsInTheirOrder)
{
    TThingsModule things;
    TExternalRunner runner;
    TProperty& items = things.Bound<TProperty>(EXTMODULE_ITEMS);
    const TCVNValue one(int64_t{1}), two(int64_t{2}), value(u"v");

    // obj.Items[1, 2] := v: two indexes in one block, the value apart, the count 3.
    const auto& write = runner.Make<TCVNExternalSetClassArrayPropertyInstruction>(&items, 3, true);
    EXPECT_EQ(Text(runner.Run(write, things.Object(), {one, two, value}, TCVNValue(u"kept"))), "S kept");
    // Refers to the record of the write just made, so these checks must stand before the next run.
    const ExtModuleCall& call = things.LastCall();
    EXPECT_STREQ(call.Export, "SetCVNModuleClassArrayProperty");
    // 7 is the same number that marks an external instance in a flat block, and 6 below stands for
    // a class. The module needs it to know what kind of handle it is given.
    EXPECT_EQ(call.InstanceType, 7);
    EXPECT_EQ(call.First, EXTMODULE_INSTANCE);
    EXPECT_EQ(call.Second, EXTMODULE_ITEMS);
    EXPECT_EQ(call.Count, 3);
    EXPECT_EQ(things.LastBlock(), "0A0100000000000000"
                                  "0A0200000000000000");
    // The value is a block of its own: 0D, a count of 1, and "v" as 7600. It is not appended to
    // the index block checked above, although the count of 3 includes it.
    EXPECT_EQ(things.LastValue(), "0D010000007600");

    // The read obj.Items[1, 2]: the count 2.
    const auto& read = runner.Make<TCVNExternalGetClassArrayPropertyInstruction>(&items, 2, true);
    // A read has no value, so the count is just that of the indexes, and the index block is the
    // same as for the write.
    EXPECT_EQ(Text(runner.Run(read, things.Object(), {one, two})), "I 1");
    EXPECT_EQ(things.LastCall().Count, 2);
    EXPECT_EQ(things.LastBlock(), "0A0100000000000000"
                                  "0A0200000000000000");

    // A method on an object: 7, the method's handle, the object's; a property: 7, the object's, the property's.
    TExtRoutineNode& run = things.Bound<TExtRoutineNode>(EXTMODULE_METHOD);
    const auto& method = runner.Make<TCVNExternalMethodProcedureCallInstruction>(&run, 0, true);
    runner.Run(method, things.Object(), {});
    EXPECT_STREQ(things.LastCall().Export, "ExecuteCVNModuleClassProcedure");
    EXPECT_EQ(things.LastCall().InstanceType, 7);
    // For a method the member's handle comes first and the receiver's second. The property checks
    // further down expect the opposite order, so the two paths must not be merged without keeping
    // this difference.
    EXPECT_EQ(things.LastCall().First, EXTMODULE_METHOD);
    EXPECT_EQ(things.LastCall().Second, EXTMODULE_INSTANCE);
    TProperty& name = things.Bound<TProperty>(EXTMODULE_PROPERTY);
    const auto& get = runner.Make<TCVNExternalGetClassPropertyInstruction>(&name, 0, true);
    runner.Run(get, things.Object(), {});
    EXPECT_EQ(things.LastCall().InstanceType, 7);
    EXPECT_EQ(things.LastCall().First, EXTMODULE_INSTANCE);
    EXPECT_EQ(things.LastCall().Second, EXTMODULE_PROPERTY);

    // Through the class (a class member): instance type 6 and the class's handle.
    const auto& function = runner.Make<TCVNExternalMethodFunctionCallInstruction>(&run, 0, true);
    // The same method declaration is called through a class value, so it is the receiver, and not
    // the declaration, that changes the instance type from 7 to 6.
    EXPECT_EQ(Text(runner.Run(function, things.Class(), {})), "I 1");
    EXPECT_EQ(things.LastCall().InstanceType, 6);
    EXPECT_EQ(things.LastCall().Second, EXTMODULE_CLASS_TYPE);
    // The class constant of a declaration bound to the module carries the module's class handle and origin.
    TCVNValue constant;
    SetExternalClassConstant(constant, things.Module.get(), EXTMODULE_CLASS_TYPE);
    // Compares the handle in flat form. The origin is checked separately on the next line, because
    // a constant with the right handle but a wrong origin would be refused as a receiver.
    EXPECT_EQ(ValueToFlatValue(constant), ValueToFlatValue(things.Class()));
    EXPECT_EQ(constant.GetExtOrigin(), things.Module->ExternalTag());

    // Property write and variables: one value block each.
    const auto& set = runner.Make<TCVNExternalSetClassPropertyInstruction>(&name, 1, true);
    runner.Run(set, things.Object(), {TCVNValue(true)});
    EXPECT_EQ(things.LastValue(), "0201");
    TVariable& level = things.Bound<TVariable>(EXTMODULE_VARIABLE);
    // A variable belongs to no object, so the call is unqualified and the receiver is left
    // undefined. The character arrives as 03 and its 16-bit code, 0x78 with the low byte first.
    runner.Run(runner.Make<TCVNExternalSetVariableInstruction>(&level, 1), TCVNValue(), {TCVNValue(char16_t{u'x'})});
    EXPECT_STREQ(things.LastCall().Export, "SetCVNModuleVariable");
    EXPECT_EQ(things.LastValue(), "037800");
    // 05 is followed by the eight bytes of a double, low byte first: 0x4008000000000000 is 3.0.
    things.SetResult("050000000000000840");
    EXPECT_EQ(Text(runner.Run(runner.Make<TCVNExternalGetVariableInstruction>(&level, 0), TCVNValue(), {})),
              "D 3");
}

TEST(CVNExternalModuleRoute, FailuresAndForeignOrNilReceiversRaiseBeforeTheModuleIsCalled)
{
    TThingsModule things;
    TExternalRunner runner;
    TExtRoutineNode& fail = things.Bound<TExtRoutineNode>(EXTMODULE_FAIL);
    // An error raised inside the module is wrapped with the module's name. The refusals in the
    // table below carry the plain message, which shows that they arise before the module is
    // entered.
    EXPECT_EQ(Text(runner.Run(runner.Make<TCVNExternalProcedureCallInstruction>(&fail, 0), TCVNValue(), {})),
              "E An error occurred with the module Things (Module execution error: Thing failed)");

    TExtRoutineNode& run = things.Bound<TExtRoutineNode>(EXTMODULE_METHOD);
    run.AddParameter();
    const auto& method = runner.Make<TCVNExternalMethodProcedureCallInstruction>(&run, 1, true);
    // A first successful call with the argument 1 leaves a known record behind. If a refused call
    // did reach the module, its argument 2 would replace the 1 in that record.
    runner.Run(method, things.Object(), {TCVNValue(int64_t{1})});
    // Copied into a string, since the record may change with a later call.
    const std::string before = things.LastCall().Export;
    // The rows cover a nil handle of each kind, values that are no handle, and handles with a
    // wrong origin. The Integer 700 equals the instance's handle, yet a plain number is not
    // accepted as an object.
    const struct {
        TCVNValue Receiver;
        const char* Expected;
    } cases[] = {
        {TCVNValue::ExtInstance(0, things.Module->ExternalTag()), "E Invalid external instance reference"},
        {TCVNValue::ExtClass(0, things.Module->ExternalTag()), "E Invalid external class reference"},
        {TCVNValue(), "E Value is undefined"},
        {TCVNValue(int64_t{700}), "E Value conversion error"},
        // A handle of the live-object table, of another module, or read from no known module never reaches it.
        {TCVNValue::ExtInstance(EXTMODULE_INSTANCE, CVNLiveObjectOrigin), "E Invalid external instance reference"},
        {TCVNValue::ExtInstance(EXTMODULE_INSTANCE, CVNForeignOrigin), "E Invalid external instance reference"},
        {TCVNValue::ExtClass(EXTMODULE_CLASS_TYPE, things.Module->ExternalTag() + 1000),
         "E Invalid external class reference"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Expected);
        EXPECT_EQ(Text(runner.Run(method, item.Receiver, {TCVNValue(int64_t{2})})), item.Expected);
        EXPECT_EQ(things.LastCall().Export, before);
        EXPECT_EQ(things.LastBlock(), "0A0100000000000000"); // the module never saw the argument 2
    }
    // A module argument that is another origin's handle is refused too.
    TExtRoutineNode& call = things.Bound<TExtRoutineNode>(EXTMODULE_ROUTINE);
    call.AddParameter();
    // Arguments are checked as well as receivers: a handle means something just to the table or
    // module that issued it, so one from the live-object table is not sent to this module.
    EXPECT_EQ(Text(runner.Run(runner.Make<TCVNExternalProcedureCallInstruction>(&call, 1), TCVNValue(),
                              {TCVNValue::ExtInstance(5, CVNLiveObjectOrigin)})),
              "E Invalid external instance reference");
}

TEST(CVNExternalModuleRoute, IsOnAModuleObjectAsksTheModuleThatOwnsIt)
{
    TThingsModule things;
    TExternalRunner runner;
    const auto& is = runner.MakeIs();
    // Stored directly because Run does not touch this slot. The value stays in place for the runs
    // that follow until it is replaced.
    runner.Context.Local(TExternalRunner::ClassSlot) = things.Class();
    EXPECT_EQ(Text(runner.Run(is, things.Object(), {})), "B 1");
    EXPECT_STREQ(things.LastCall().Export, "CVNModuleInstanceOfClass");
    EXPECT_EQ(things.LastCall().First, EXTMODULE_INSTANCE);
    EXPECT_EQ(things.LastCall().Second, EXTMODULE_CLASS_TYPE);
    // 701 is a handle with the module's own tag, so it passes the origin check and the module
    // itself gives the negative answer.
    EXPECT_EQ(Text(runner.Run(is, things.Object(701), {})), "B 0");
    // A nil class on the right side is no error; the answer is simply false.
    runner.Context.Local(TExternalRunner::ClassSlot) = TCVNValue::ExtClass(0);
    EXPECT_EQ(Text(runner.Run(is, things.Object(), {})), "B 0");
    // A class of another origin raises an error and does not count as false, although its handle
    // number is the same as the module's class.
    runner.Context.Local(TExternalRunner::ClassSlot) = TCVNValue::ExtClass(EXTMODULE_CLASS_TYPE, CVNLiveObjectOrigin);
    EXPECT_EQ(Text(runner.Run(is, things.Object(), {})), "E Invalid external class reference");
    // The class slot still holds the foreign class from above, yet the message names the instance,
    // so the left operand is reported first. Unlike a nil class on the right, a nil object on the
    // left is an error.
    EXPECT_EQ(Text(runner.Run(is, TCVNValue::ExtInstance(0), {})), "E Invalid external instance reference");
}

// A call running inside a module holds the library: closing the module's last user (the call route) or destroying
// the module (an `is` that reached it through its tag) waits until the call has left; the result block the call got
// is still read whole afterwards.
TEST(CVNExternalModuleRoute, UnloadingWaitsForCallsRunningInTheModule)
{
    // The first round closes the module during a function call, the second destroys it during an
    // "is" test. Either one uses up the fixture, so a new one is made inside the loop.
    for (const bool isTest : {false, true}) {
        SCOPED_TRACE(isTest ? "is" : "function");
        TThingsModule things;
        // A second handle of the same library keeps its flags readable once the module has let it go.
        auto waiting = reinterpret_cast<int (*)()>(::dlsym(things.Module->ModuleInstance(), "ExtModuleWaiting"));
        auto release = reinterpret_cast<void (*)()>(::dlsym(things.Module->ModuleInstance(), "ExtModuleRelease"));
        ASSERT_TRUE(waiting && release);
        // dladdr finds the path of the library that contains the function. That path is needed to
        // open the same library a second time.
        Dl_info loaded{};
        ASSERT_NE(::dladdr(reinterpret_cast<void*>(waiting), &loaded), 0);
        // RTLD_NOLOAD returns a handle just if the library is already loaded and raises its use
        // count. Code and data therefore stay mapped after the module closes its own handle, and
        // waiting() can still be called by the unloader.
        void* pin = ::dlopen(loaded.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(pin, nullptr);
        // Read before the threads start. In the "is" round the caller works with the tag alone,
        // because the unloader destroys the object behind things.Module meanwhile.
        const uint64_t tag = things.Module->ExternalTag();

        // Written by the caller thread and read here after join, which orders the two, so it needs
        // no lock.
        TCVNValue result;
        std::thread caller([&] {
            if (isTest) {
                ExternalModuleInstanceOf(tag, EXTMODULE_WAIT_INSTANCE, EXTMODULE_CLASS_TYPE);
            } else {
                const void* block = nullptr;
                int32_t size = 0;
                // Blocks inside the module until release() is called. The returned block is read
                // on the next line, at a time when Close is already waiting for this call.
                things.Module->ExecuteFunction(EXTMODULE_WAIT, 0, nullptr, 0, block, size);
                things.Module->ReadFlatResult(block, size, result);
            }
        });
        // Waits until the call is really inside the module; otherwise the unload could come first
        // and the test would prove nothing. The count bounds the wait: 10000 sleeps of at least a
        // millisecond, so ten seconds or a little more.
        for (int i = 0; i < 10000 && !waiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(waiting());
        // Atomic because this thread reads it while the unloader may be writing. The plain int
        // below is read after join and does not need it.
        std::atomic<bool> unloaded{false};
        // Starts as -1 so that an unset value cannot be taken for the expected 0.
        int insideWhenUnloaded = -1;
        std::thread unloader([&] {
            if (isTest)
                things.Module.reset();
            else
                things.Module->Close();
            // Taken right after the unload has returned: 0 means that no call was inside the
            // module by then. The flag is set afterwards, so whoever sees it true knows that the
            // unload is over.
            insideWhenUnloaded = waiting();
            unloaded = true;
        });
        // Gives the unloader time to finish if it did not wait. While the call is held inside the
        // module the flag must still be false.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(unloaded.load());
        // Lets the held call go on. Both joins depend on it, since the unloader in turn waits for
        // the caller to leave.
        release();
        caller.join();
        unloader.join();
        EXPECT_EQ(insideWhenUnloaded, 0);
        // After Close the module object still exists with a null library handle, and the result
        // must have been read whole. In the "is" round the object has been destroyed, so there is
        // nothing to ask.
        if (!isTest) {
            EXPECT_EQ(result.GetType(), evtInteger);
            EXPECT_EQ(result.GetAsInteger(), 1);
            EXPECT_EQ(things.Module->ModuleInstance(), nullptr);
        }
        ::dlclose(pin);
    }
}

// ---- In-process route ---------------------------------------------------------------------------------------------

namespace {

// Its start values enter the expected numbers: with a Count of 4, Scale gives 12 for the factor 3
// and 1 for the factor 0.25.
class TWidget : public TNativeObject {
public:
    int64_t Count = 4;
    int64_t Cells[3] = {10, 20, 30};
    String LastArgument; // how the last Describe argument arrived
    TCVNValue Kept;      // the value the last Keep received
};

class TWidgetGlobals : public TNativeObject {
public:
    int64_t Calls = 0;
};

// Raised by the wrapper in AddMethod, so property getters and setters are not counted. It is
// shared by the tests and not reset, so compare it with a value taken just before the call.
int GInvocations = 0; // native method bodies entered

// The receiver must hold an instance of TWidget. Members that run without an object, such as the
// class function Create, must not call this.
TWidget& WidgetOf(const TNativeReceiver& AReceiver) { return *dynamic_cast<TWidget*>(AReceiver.Instance); }

TNativeTypeRef WidgetKind()
{
    // One static type object serves the index of Cells, the parameter of Ordinal and the result of
    // Kind. The ordinals follow the list: 0, 1 and 2.
    static const TNativeTypeRef type = NativeTypes::Enumeration(u"TWidgetKind", {u"wkSmall", u"wkMedium", u"wkLarge"});
    return type;
}

// What a native value is, as text: its kind and payload.
String DescribeNative(const TNativeValue& AValue)
{
    switch (AValue.Kind()) {
    case TNativeValue::nvkEmpty:
        return u"empty";
    case TNativeValue::nvkBoolean:
        return AValue.AsBoolean() ? u"Boolean true" : u"Boolean false";
    case TNativeValue::nvkInteger:
        return u"Integer " + IntToStr(AValue.AsInteger());
    case TNativeValue::nvkFloat:
        // Shows a float as tenths cut to a whole number, so 1.5 reads "Float 15" and the text does
        // not depend on how floats are formatted.
        return u"Float " + IntToStr(static_cast<int64_t>(AValue.AsFloat() * 10));
    case TNativeValue::nvkString:
        return u"String " + AValue.AsString();
    case TNativeValue::nvkObject:
        return dynamic_cast<TWidget*>(AValue.AsObject()) ? u"Object TWidget" : u"Object";
    case TNativeValue::nvkClass:
        return u"Class " + AValue.AsClass()->Name();
    case TNativeValue::nvkBytes:
        return u"Bytes " + IntToStr(static_cast<int64_t>(AValue.AsBytes().size()));
    case TNativeValue::nvkArray:
        return u"Array";
    case TNativeValue::nvkOpaque:
        // An opaque value may wrap a script value. NativeToCVNValue gives a null pointer when it
        // does not, and this tells the two apart.
        return NativeToCVNValue(AValue) ? u"Value" : u"Opaque";
    }
    return u"?";
}

TNativeParameter Parameter(std::u16string_view AName, TNativeTypeRef AType)
{
    // A null AType is allowed and declares an untyped parameter, as Describe uses it.
    TNativeParameter parameter;
    parameter.Name = String(AName);
    parameter.Type = std::move(AType);
    return parameter;
}

void AddMethod(TNativeClassType& AClass, std::u16string_view AName, TNativeMethodKind AKind, TNativeTypeRef AResult,
               std::vector<TNativeParameter> AParameters, TNativeInvoker AInvoker)
{
    TNativeMethod method;
    method.Name = String(AName);
    method.Kind = AKind;
    method.ResultType = std::move(AResult);
    method.Parameters = std::move(AParameters);
    // The invoker is captured by copy, since the wrapper stays in the reflection long after
    // AddMethod has returned. Counting before the call means that a body which throws is counted
    // too.
    method.Invoker = [AInvoker](const TNativeReceiver& R, std::span<TNativeValue> A) {
        ++GInvocations;
        return AInvoker(R, A);
    };
    AClass.AddMethod(std::move(method));
}

// Functions without parameters that return AValue under the declared result type AType.
void AddResult(TNativeClassType& AClass, std::u16string_view AName, TNativeTypeRef AType, TNativeValue AValue)
{
    // Keeps a copy of the value and returns it at each call. Type and value are given separately,
    // so a member can declare one type and return a native value of another kind; the conversion
    // tests rely on that.
    AddMethod(AClass, AName, nmkFunction, std::move(AType), {},
              [AValue](const TNativeReceiver&, std::span<TNativeValue>) { return AValue; });
}

TNativeReflection& WidgetReflection()
{
    static TNativeReflection reflection;
    static std::once_flag once;
    // The classes are defined once for the whole process and shared by all bindings. A second
    // definition run would add the members again, so new members belong inside this block.
    std::call_once(once, [] {
        TNativeClassType& widget = reflection.DefineClass<TWidget>(u"TWidget", nullptr);
        TNativeProperty count;
        count.Name = u"Count";
        count.Type = NativeTypes::Integer();
        count.Getter = [](const TNativeReceiver& R) { return TNativeValue::FromInteger(WidgetOf(R).Count); };
        count.Setter = [](const TNativeReceiver& R, const TNativeValue& V) { WidgetOf(R).Count = V.AsInteger(); };
        widget.AddProperty(count);
        TNativeIndexedProperty cells;
        cells.Name = u"Cells";
        cells.Type = NativeTypes::Integer();
        cells.ReadParameters = {Parameter(u"AKind", WidgetKind())};
        cells.Getter = [](const TNativeReceiver& R, std::span<const TNativeValue> I) {
            // The remainder keeps a non-negative ordinal inside the three cells: 1 stays 1 and 3
            // would become 0.
            return TNativeValue::FromInteger(WidgetOf(R).Cells[I[0].AsInteger() % 3]);
        };
        cells.Setter = [](const TNativeReceiver& R, std::span<const TNativeValue> I, const TNativeValue& V) {
            WidgetOf(R).Cells[I[0].AsInteger() % 3] = V.AsInteger();
        };
        widget.AddIndexedProperty(cells);
        // Overloads: the binding picks one by the declaration's parameter text.
        AddMethod(widget, u"Scale", nmkFunction, NativeTypes::Integer(), {Parameter(u"AFactor", NativeTypes::Integer())},
                  [](const TNativeReceiver& R, std::span<TNativeValue> A) {
                      return TNativeValue::FromInteger(WidgetOf(R).Count * A[0].AsInteger());
                  });
        AddMethod(widget, u"Scale", nmkFunction, NativeTypes::Double(), {Parameter(u"AFactor", NativeTypes::Double())},
                  [](const TNativeReceiver& R, std::span<TNativeValue> A) {
                      return TNativeValue::FromFloat(static_cast<double>(WidgetOf(R).Count) * A[0].AsFloat());
                  });
        AddMethod(widget, u"Ordinal", nmkFunction, NativeTypes::Integer(), {Parameter(u"AKind", WidgetKind())},
                  [](const TNativeReceiver&, std::span<TNativeValue> A) {
                      // The factor of 100 shows that the value went through native code: the
                      // String "2" comes back as 200 and not as 2.
                      return TNativeValue::FromInteger(A[0].AsInteger() * 100);
                  });
        // Untyped parameter: records how the argument arrived.
        AddMethod(widget, u"Describe", nmkProcedure, nullptr, {Parameter(u"AValue", nullptr)},
                  [](const TNativeReceiver& R, std::span<TNativeValue> A) {
                      // The text is stored in the widget because a procedure has no result through
                      // which the test could see the argument.
                      WidgetOf(R).LastArgument = DescribeNative(A[0]);
                      return TNativeValue();
                  });
        // A value record both ways: native code sees the value itself and hands it back.
        AddMethod(widget, u"Keep", nmkFunction, CVNValueNativeType(), {Parameter(u"AValue", CVNValueNativeType())},
                  [](const TNativeReceiver& R, std::span<TNativeValue> A) {
                      const TCVNValue* value = NativeToCVNValue(A[0]);
                      // If the argument arrives in another form the marker text is kept instead,
                      // and the comparison in the test then shows it.
                      WidgetOf(R).Kept = value ? *value : TCVNValue(u"no value record");
                      return A[0];
                  });
        AddMethod(widget, u"Create", nmkClassFunction, widget.Type(), {},
                  [](const TNativeReceiver&, std::span<TNativeValue>) {
                      // FromObject receives a bare pointer, so the object must outlive the call.
                      // Being static, it is the same widget at each call.
                      static TWidget made;
                      return TNativeValue::FromObject(&made);
                  });
        AddResult(widget, u"Numbers", NativeTypes::DynArray(u"TIntegers", NativeTypes::Integer()),
                  TNativeValue::FromArray({TNativeValue::FromInteger(1), TNativeValue::FromInteger(2)}));
        // An empty native value under an object type stands for nil; the test expects a nil
        // external instance and not Undefined.
        AddResult(widget, u"Nobody", widget.Type(), TNativeValue());
        AddResult(widget, u"Flags", NativeTypes::Set(u"TWidgetFlags"), TNativeValue::FromInteger(5));
        // The value is the same Integer 5 that Flags returns, but declared as a Variant it becomes
        // Undefined. The declared type decides the conversion, not the kind of the native value.
        AddResult(widget, u"Anything", NativeTypes::Variant(), TNativeValue::FromInteger(5));
        // Declared as a character, the number 113, the code of "q", has to come back as a
        // character and not as an Integer.
        AddResult(widget, u"Letter", NativeTypes::WideChar(), TNativeValue::FromInteger(u'q'));
        AddResult(widget, u"Yes", NativeTypes::Boolean(), TNativeValue::FromBoolean(true));
        AddResult(widget, u"Kind", WidgetKind(), TNativeValue::FromInteger(2));
        AddResult(widget, u"Half", NativeTypes::Double(), TNativeValue::FromFloat(0.5));
        AddResult(widget, u"Word", NativeTypes::UnicodeString(), TNativeValue::FromString(u"w"));
        AddResult(widget, u"Self_", NativeTypes::ClassRef(u"TWidgetClass", &widget),
                  TNativeValue::FromClass(&widget));
        // The eight bytes are two 32-bit numbers, 3 and 4, low byte first. Script reads them as
        // the instance with handle 3 and version 4; Point declares the same bytes as a record and
        // gives Undefined.
        TBytes instance = {3, 0, 0, 0, 4, 0, 0, 0};
        AddResult(widget, u"Script", NativeTypes::InternalInstance(), TNativeValue::FromBytes(instance));
        AddResult(widget, u"Point", NativeTypes::Record(u"TPoint", 8), TNativeValue::FromBytes(instance));
        TNativeClassType& globals = reflection.DefineClass<TWidgetGlobals>(u"TWidgetGlobals", nullptr);
        AddMethod(globals, u"Tick", nmkFunction, NativeTypes::Integer(), {},
                  [](const TNativeReceiver& R, std::span<TNativeValue>) {
                      // Counts first and returns the new number, so the first call gives 1. The
                      // object keeps the count, which shows whether later calls reach the same
                      // one.
                      return TNativeValue::FromInteger(++dynamic_cast<TWidgetGlobals*>(R.Instance)->Calls);
                  });
    });
    return reflection;
}

// The class registered with a manager, and declarations bound to its members (each keeps its member alive).
class TWidgetBinding {
public:
    TWidgetBinding() : Manager(&WidgetReflection())
    {
        // The manager belongs to this fixture, while the reflection behind it is shared. The
        // classes must be registered before the bind methods below can find their members.
        Manager.RegisterClass(typeid(TWidget), false);
        Manager.RegisterGlobal(typeid(TWidgetGlobals), u"__Globals__");
    }

    // AParameters is the declaration text that selects an overload. AParameterCount gives the
    // declaration as many parameters and has to agree with that text, because nothing here derives
    // one from the other.
    TExtRoutineNode& Method(std::u16string_view AName, std::u16string_view AParameters = u"",
                            int32_t AParameterCount = 0)
    {
        std::shared_ptr<TCVNExternalRoutine> member;
        // A name that does not bind throws here, so a spelling mistake ends the test at its cause
        // and not with a null member.
        if (!Manager.BindClassRoutine(u"TWidget", AName, member, AParameters))
            throw std::runtime_error("not bound: " + UTF8(String(AName)));
        return Keep<TExtRoutineNode>(member, member->ExternalData(), AParameterCount);
    }
    TExtRoutineNode& Global(std::u16string_view AName)
    {
        std::shared_ptr<TCVNExternalRoutine> member;
        if (!Manager.BindRoutine(AName, u"", member))
            throw std::runtime_error("not bound: " + UTF8(String(AName)));
        return Keep<TExtRoutineNode>(member, member->ExternalData(), 0);
    }
    TProperty& Property(std::u16string_view AName)
    {
        std::shared_ptr<TCVNExternalProperty> member;
        if (!Manager.BindClassProperty(u"TWidget", AName, member))
            throw std::runtime_error("not bound");
        return Keep<TProperty>(member, member->ExternalData(), 0);
    }
    // The index parameters are given as text for the binding alone; the property node gets none.
    // The count of index arguments comes from the instruction made for it.
    TProperty& ArrayProperty(std::u16string_view AName, std::u16string_view AParameters)
    {
        std::shared_ptr<TCVNExternalArrayProperty> member;
        if (!Manager.BindClassArrayProperty(u"TWidget", AName, member, AParameters))
            throw std::runtime_error("not bound");
        return Keep<TProperty>(member, member->ExternalData(), 0);
    }

    TCVNExternalAPIManager Manager;

private:
    template <class T> T& Keep(TCVNExternalMemberRef AMember, intptr_t AData, int32_t AParameterCount)
    {
        auto declaration = std::make_unique<T>();
        declaration->FExternalData = AData;
        // Must be decided at compile time: TProperty has no AddParameter, so an ordinary if would
        // not compile for it.
        if constexpr (std::is_same_v<T, TExtRoutineNode>)
            for (int32_t i = 0; i < AParameterCount; ++i)
                declaration->AddParameter();
        T& result = *declaration;
        // The declaration stores its member as a plain number, so the reference kept here has to
        // last as long as the declaration is in use.
        FMembers.push_back(std::move(AMember));
        FDeclarations.push_back(std::move(declaration));
        return result;
    }
    std::vector<TCVNExternalMemberRef> FMembers;
    std::vector<std::unique_ptr<TCVNDeclarationNode>> FDeclarations;
};

// The value holds a handle and does not own the object. Tests pass widgets that are local
// variables, and the handle turns stale when such an object is destroyed.
TCVNValue Live(TNativeObject* AObject)
{
    TCVNValue value;
    SetLiveObject(value, AObject);
    return value;
}

} // namespace

TEST(CVNExternalInProcess, ResultsConvertByTheDeclaredTypes)
{
    TWidgetBinding binding;
    TExternalRunner runner;
    TWidget widget;
    const TCVNValue object = Live(&widget);
    const struct {
        const char16_t* Name;
        std::string Expected;
    } cases[] = {
        {u"Letter", "C 113"},
        {u"Yes", "B 1"},
        {u"Kind", "I 2"},
        {u"Half", "D 0.5"},
        {u"Word", "S w"},
        {u"Flags", "I 5"},
        {u"Anything", "Undefined"},
        {u"Point", "Undefined"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(UTF8(String(item.Name)));
        const auto& call = runner.Make<TCVNExternalMethodFunctionCallInstruction>(&binding.Method(item.Name), 0, true);
        // The target starts as a text, so the rows that expect Undefined prove that Undefined was
        // really stored and that the call did not merely leave the slot alone.
        const Expect outcome = runner.Run(call, object, {}, TCVNValue(u"before"));
        ASSERT_TRUE(outcome.IsOk) << UTF8(outcome.Error);
        if (item.Expected == "Undefined")
            EXPECT_TRUE(outcome.Value.IsUndefined()) << Describe(outcome.Value);
        else
            EXPECT_EQ(OutcomeText(outcome), item.Expected);
    }
    auto result = [&](const char16_t* AName) {
        const auto& call = runner.Make<TCVNExternalMethodFunctionCallInstruction>(&binding.Method(AName), 0, true);
        const Expect outcome = runner.Run(call, object, {});
        EXPECT_TRUE(outcome.IsOk) << UTF8(outcome.Error);
        return outcome.Value;
    };
    // A nil object result is a nil native instance; an object or class result a live-object handle.
    const TCVNValue nobody = result(u"Nobody");
    // The nil keeps its type: it is an external instance for which IsNil is true, and not an
    // undefined value.
    EXPECT_EQ(nobody.GetType(), evtExtInstance);
    EXPECT_TRUE(nobody.IsNil());
    EXPECT_EQ(LiveClassOf(result(u"Self_")), WidgetReflection().FindClassType(typeid(TWidget)));
    EXPECT_TRUE(result(u"Script").GetAsInstance() == (TCVNInstance{3, 4}));

    // A dynamic array becomes a new Array: a variable that shared the target's array keeps its own.
    TCVNValue shared;
    shared.SetArrayLength(1);
    // The target and the variable share one array at this point. If the call resized the target's
    // array in place, the variable would change with it.
    runner.Context.Local(0) = shared;
    const auto& numbers = runner.Make<TCVNExternalMethodFunctionCallInstruction>(&binding.Method(u"Numbers"), 0, true);
    // Runs the instruction without the helper, so the receiver has to be put into its slot by
    // hand, and an exception would end the test.
    runner.Context.Local(TExternalRunner::ReceiverSlot) = object;
    numbers.Execute(runner.Context);
    EXPECT_EQ(Describe(runner.Context.Local(0)), Describe(TCVNValue(TCVNValueArray{TCVNValue(1), TCVNValue(2)})));
    // Still 1, while the target has the two elements 1 and 2.
    EXPECT_EQ(shared.GetArrayLength(), 1);
}

TEST(CVNExternalInProcess, ArgumentsConvertByTheirOwnTypeOrTheDeclaredEnumeration)
{
    TWidgetBinding binding;
    TExternalRunner runner;
    // A second widget serves as the object argument, so that argument and receiver are not the
    // same object.
    TWidget widget, other;
    const TCVNValue object = Live(&widget);
    const auto& describe =
        runner.Make<TCVNExternalMethodProcedureCallInstruction>(&binding.Method(u"Describe", u"AValue", 1), 1, true);
    TCVNValue widgetClass;
    SetLiveClass(widgetClass, WidgetReflection().FindClassType(typeid(TWidget)));
    // With an untyped parameter the argument's own type decides. A character arrives as a String,
    // while nil, Undefined, arrays, script instances and methods have no native form here and
    // arrive as an empty value without an error.
    const struct {
        TCVNValue Argument;
        const char16_t* Expected;
    } cases[] = {
        {TCVNValue(true), u"Boolean true"},
        {TCVNValue(char16_t{u'x'}), u"String x"},
        {TCVNValue(1.5), u"Float 15"},
        {TCVNValue(int64_t{5}), u"Integer 5"},
        {TCVNValue(u"ab"), u"String ab"},
        {Live(&other), u"Object TWidget"},
        {widgetClass, u"Class TWidget"},
        {TCVNValue::ExtInstance(0), u"empty"},
        {TCVNValue(), u"empty"},
        {TCVNValue(TCVNValueArray{TCVNValue(1)}), u"empty"},
        {TCVNValue(TCVNInstance{1, 1}), u"empty"},
        {TCVNValue(TCVNMethod{}), u"empty"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(UTF8(String(item.Expected)));
        const Expect outcome = runner.Run(describe, object, {item.Argument});
        ASSERT_TRUE(outcome.IsOk) << UTF8(outcome.Error);
        EXPECT_EQ(UTF8(widget.LastArgument), UTF8(String(item.Expected)));
    }
    // Overloads bound by their parameter text.
    const auto& scaleInteger = runner.Make<TCVNExternalMethodFunctionCallInstruction>(
        &binding.Method(u"Scale", u"AFactor: Integer", 1), 1, true);
    const auto& scaleDouble = runner.Make<TCVNExternalMethodFunctionCallInstruction>(
        &binding.Method(u"Scale", u"AFactor: Double", 1), 1, true);
    EXPECT_EQ(Text(runner.Run(scaleInteger, object, {TCVNValue(int64_t{3})})), "I 12");
    EXPECT_EQ(Text(runner.Run(scaleDouble, object, {TCVNValue(0.25)})), "D 1");
    // An enumeration parameter takes the ordinal; a String holding a digit converts.
    const auto& ordinal = runner.Make<TCVNExternalMethodFunctionCallInstruction>(
        &binding.Method(u"Ordinal", u"AKind: TWidgetKind", 1), 1, true);
    EXPECT_EQ(Text(runner.Run(ordinal, object, {TCVNValue(u"2")})), "I 200");
    // A text that holds no number becomes the ordinal 0 and raises nothing, while a Double is
    // refused even though it is a number.
    EXPECT_EQ(Text(runner.Run(ordinal, object, {TCVNValue(u"x")})), "I 0");
    EXPECT_EQ(Text(runner.Run(ordinal, object, {TCVNValue(1.5)})), "E Value conversion error");

    // Properties, array properties (the index by its enumeration type) and a class function through the class.
    const auto& setCount = runner.Make<TCVNExternalSetClassPropertyInstruction>(&binding.Property(u"Count"), 1, true);
    runner.Run(setCount, object, {TCVNValue(int64_t{7})});
    EXPECT_EQ(widget.Count, 7);
    const auto& getCount = runner.Make<TCVNExternalGetClassPropertyInstruction>(&binding.Property(u"Count"), 0, true);
    EXPECT_EQ(Text(runner.Run(getCount, object, {})), "I 7");
    // One declaration serves both directions. The write passes two arguments, the index and the
    // value; the read passes the index alone.
    TProperty& cells = binding.ArrayProperty(u"Cells", u"AKind: TWidgetKind");
    // The index "1" is a String and becomes the ordinal 1 through the declared enumeration, so the
    // 99 lands in Cells[1].
    runner.Run(runner.Make<TCVNExternalSetClassArrayPropertyInstruction>(&cells, 2, true), object,
               {TCVNValue(u"1"), TCVNValue(int64_t{99})});
    EXPECT_EQ(widget.Cells[1], 99);
    EXPECT_EQ(Text(runner.Run(runner.Make<TCVNExternalGetClassArrayPropertyInstruction>(&cells, 1, true), object,
                              {TCVNValue(int64_t{1})})),
              "I 99");
    // The receiver is a class value here, as there is no object yet. The returned object comes
    // back as a live handle, which the next check resolves to a TWidget.
    const Expect made = runner.Run(
        runner.Make<TCVNExternalMethodFunctionCallInstruction>(&binding.Method(u"Create"), 0, true), widgetClass, {});
    ASSERT_TRUE(made.IsOk) << UTF8(made.Error);
    EXPECT_NE(dynamic_cast<TWidget*>(LiveObjectOf(made.Value)), nullptr);

    // A routine without receiver runs on the context's global object.
    TWidgetGlobals globals;
    // The cast fixes the pointer as one to the TNativeObject base, from which Tick casts down to
    // its own class. The second call returns 2, so both calls reached this same object.
    runner.Context.FGlobalClassInstance = static_cast<TNativeObject*>(&globals);
    const auto& tick = runner.Make<TCVNExternalFunctionCallInstruction>(&binding.Global(u"Tick"), 0);
    EXPECT_EQ(Text(runner.Run(tick, TCVNValue(), {})), "I 1");
    EXPECT_EQ(Text(runner.Run(tick, TCVNValue(), {})), "I 2");
    // Without a global object the call is refused like one on a nil instance. It also ends the
    // context's use of a local variable.
    runner.Context.FGlobalClassInstance = nullptr;
    EXPECT_EQ(Text(runner.Run(tick, TCVNValue(), {})), "E Invalid external instance reference");
}

TEST(CVNExternalInProcess, ValueRecordsCarryTheValueItselfBothWays)
{
    TWidgetBinding binding;
    TExternalRunner runner;
    TWidget widget;
    const TCVNValue object = Live(&widget);
    const auto& keep = runner.Make<TCVNExternalMethodFunctionCallInstruction>(
        &binding.Method(u"Keep", u"AValue: TCVNValue", 1), 1, true);
    TCVNValue method;
    method.SetMethod(TCVNMethod{});
    // Kinds that no other native form carries pass unchanged; an Undefined result replaces the target's value.
    for (const TCVNValue& value : {TCVNValue(TCVNValueArray{TCVNValue(1), TCVNValue(u"x")}),
                                   TCVNValue(TCVNInstance{1, 2}), method, TCVNValue(u"ab"), object, TCVNValue()}) {
        SCOPED_TRACE(Describe(value));
        // The text "before" makes the last row meaningful: an Undefined that the method returns
        // must replace it, unlike the module's results without value, which leave the target
        // alone.
        const Expect outcome = runner.Run(keep, object, {value}, TCVNValue(u"before"));
        ASSERT_TRUE(outcome.IsOk) << UTF8(outcome.Error);
        // Two separate checks: what native code received, and what came back to the script side.
        // An error in one direction alone is visible this way.
        EXPECT_EQ(Describe(widget.Kept), Describe(value));
        EXPECT_EQ(Describe(outcome.Value), Describe(value));
    }
}

TEST(CVNExternalInProcess, NilFreedAndForeignObjectsRaiseBeforeNativeCodeRuns)
{
    TWidgetBinding binding;
    TExternalRunner runner;
    // Held by a unique_ptr so that the object can be destroyed while the value with its handle
    // lives on.
    auto widget = std::make_unique<TWidget>();
    const TCVNValue stale = Live(widget.get());
    widget.reset(); // the handle turns stale; the slot may serve the next object under a new generation
    TWidget next;
    const TCVNValue fresh = Live(&next);
    // The new widget may take the freed one's place, yet its handle must differ, or the old value
    // would silently refer to the new object.
    EXPECT_NE(stale.GetAsExtInstance(), fresh.GetAsExtInstance());
    const auto& scale = runner.Make<TCVNExternalMethodFunctionCallInstruction>(
        &binding.Method(u"Scale", u"AFactor: Integer", 1), 1, true);
    TCVNValue staleClass;
    {
        // The class belongs to a reflection that ends with this block, so the value holds the
        // handle of a class that no longer exists.
        TNativeReflection local;
        SetLiveClass(staleClass, &local.DefineClass<TWidget>(u"TLocal", nullptr));
    }
    // Besides nil and stale handles, one row takes the valid handle number of the living widget
    // under a foreign origin, so the origin alone is the reason for the refusal.
    const struct {
        TCVNValue Receiver;
        const char* Expected;
    } cases[] = {
        {stale, "E Invalid external instance reference"},
        {TCVNValue::ExtInstance(0), "E Invalid external instance reference"},
        {TCVNValue::ExtClass(0), "E Invalid external class reference"},
        {staleClass, "E Invalid external class reference"},
        {TCVNValue::ExtInstance(fresh.GetAsExtInstance(), CVNForeignOrigin), "E Invalid external instance reference"},
        {TCVNValue(u"text"), "E Value conversion error"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Expected);
        // The counter is compared with its value from just before the call, which proves that the
        // error came before the method body and not out of it.
        const int invocations = GInvocations;
        EXPECT_EQ(Text(runner.Run(scale, item.Receiver, {TCVNValue(int64_t{2})})), item.Expected);
        EXPECT_EQ(GInvocations, invocations);
    }
    // The counterpart to the refused cases: the same instruction works on the living widget, 4 * 2
    // = 8, so the errors above were due to the receivers.
    EXPECT_EQ(Text(runner.Run(scale, fresh, {TCVNValue(int64_t{2})})), "I 8");
    // A freed object passed as an argument raises too.
    const auto& describe =
        runner.Make<TCVNExternalMethodProcedureCallInstruction>(&binding.Method(u"Describe", u"AValue", 1), 1, true);
    // The receiver is valid here and the argument is stale, so arguments are checked on their own.
    // A nil argument, in contrast, is accepted and arrives as an empty value.
    EXPECT_EQ(Text(runner.Run(describe, fresh, {stale})), "E Invalid external instance reference");
}

TEST(CVNExternalInProcess, IsTestsTheNativeClassTree)
{
    TExternalRunner runner;
    const auto& is = runner.MakeIs();
    TWidget widget;
    TCVNValue widgetClass, globalsClass;
    SetLiveClass(widgetClass, WidgetReflection().FindClassType(typeid(TWidget)));
    // TWidgetGlobals has no tie to TWidget, which makes it the class for the negative answer.
    SetLiveClass(globalsClass, WidgetReflection().FindClassType(typeid(TWidgetGlobals)));
    runner.Context.Local(TExternalRunner::ClassSlot) = widgetClass;
    EXPECT_EQ(Text(runner.Run(is, Live(&widget), {})), "B 1");
    runner.Context.Local(TExternalRunner::ClassSlot) = globalsClass;
    EXPECT_EQ(Text(runner.Run(is, Live(&widget), {})), "B 0");
    // A nil class gives false here too, the same as for an object of a module.
    runner.Context.Local(TExternalRunner::ClassSlot) = TCVNValue::ExtClass(0);
    EXPECT_EQ(Text(runner.Run(is, Live(&widget), {})), "B 0");
    // A class value on the left passes the reference check and is then no instance.
    EXPECT_EQ(Text(runner.Run(is, widgetClass, {})), "E Value conversion error");
    runner.Context.Local(TExternalRunner::ClassSlot) = TCVNValue(int64_t{1});
    EXPECT_EQ(Text(runner.Run(is, Live(&widget), {})), "E Value conversion error");
}

TEST(CVNExternalValues, VariantsBothWays)
{
    // A character has no Variant type of its own and goes out as a string. Undefined and a script
    // instance both become Null, so this direction cannot be undone for them.
    const struct {
        TCVNValue Value;
        TVarType Type;
    } out[] = {
        {TCVNValue(true), varBoolean},      {TCVNValue(char16_t{u'x'}), varUString}, {TCVNValue(1.5), varDouble},
        {TCVNValue(int64_t{7}), varInt64},  {TCVNValue(u"ab"), varUString},          {TCVNValue(), varNull},
        {TCVNValue(TCVNInstance{1, 1}), varNull},
    };
    for (const auto& item : out)
        EXPECT_EQ(ValueToVariant(item.Value).VarType(), item.Type) << Describe(item.Value);
    EXPECT_EQ(ValueToVariant(TCVNValue(char16_t{u'x'})).AsString(), u"x");
    // The narrow integer types widen to Integer with their sign, and 1 << 40 checks that more than
    // 32 bits survive. Currency counts in ten-thousandths, so 25000 becomes 2.5. A date and time
    // has no counterpart and gives Undefined, like Null.
    const struct {
        Variant Source;
        std::string Expected;
    } in[] = {
        {Variant(int16_t{-3}), "I -3"},
        {Variant(uint8_t{200}), "I 200"},
        {Variant(static_cast<long long>(1) << 40), "I 1099511627776"},
        {Variant(2.5f), "D 2.5"},
        {Variant(Currency(25000)), "D 2.5"},
        {Variant(String(u"s")), "S s"},
        {Variant::FromOleStr(u"o"), "S o"},
        {Variant(true), "B 1"},
        {Variant::Null(), "Undefined"},
        {Variant::FromDateTime(1.0), "Undefined"},
    };
    for (const auto& item : in) {
        // Starts with a text so that the rows expecting Undefined show that the old value was
        // replaced and not merely left in place.
        TCVNValue value(u"previous");
        VariantToValue(item.Source, value);
        if (item.Expected == "Undefined")
            EXPECT_TRUE(value.IsUndefined()) << item.Expected;
        else
            EXPECT_EQ(OutcomeText(Ok(value)), item.Expected);
    }
}

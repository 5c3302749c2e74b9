// Stored procedures and functions of a local database: their compiled bodies, the cache of compiled bodies (also
// used for trigger bodies), the prepared call a client makes (THLVLocalProcedureManager) and the run of a routine
// with its parameters. A routine runs with its owner's rights on a tree of its own: a routine that is already
// running (recursion, or a trigger that fires itself) gets another compiled copy, so every level keeps its own
// parameters, variables and intermediate values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

class THLVCursor;
class THLVEvaluatorContext;
class THLVLocalDatabaseManager;
class THLVLocalExprEvaluator;
class THLVRoutine;

// A stored routine's text ("PROCEDURE "P" (...) BEGIN ... END" or "FUNCTION ...") compiled against a catalog.
class THLVRoutineExpr : public THLVCatalogExpr {
public:
    explicit THLVRoutineExpr(bool AFunction) : FFunction(AFunction) {}
    ~THLVRoutineExpr() override { Clear(); }
    String TypeName() const override { return FFunction ? u"function" : u"procedure"; }
    THLVTokenTree ParseExpressionTree() override;

private:
    bool FFunction;
};

// Compiled bodies by the object they belong to (a routine or a trigger), each valid for a stamp (the text and
// version it was compiled from). A run takes a compiled tree out and gives it back afterwards without its values;
// a tree whose object changed meanwhile is dropped. The catalog changing clears every idle tree.
class THLVRoutineCache {
public:
    using TCompile = std::function<std::unique_ptr<THLVCatalogExpr>()>;

    explicit THLVRoutineCache(THLVLocalExprEvaluator& AEvaluator) : FEvaluator(AEvaluator) {}
    ~THLVRoutineCache();

    // One compiled tree for one run, given back when the lease ends.
    class TLease {
    public:
        TLease(THLVRoutineCache& ACache, const void* AKey, String AStamp, std::unique_ptr<THLVCatalogExpr> AExpr,
               uint64_t AGeneration);
        ~TLease();
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        THLVCatalogExpr& Expr() const { return *FExpr; }
        THLVExprToken* Tokens() const { return FExpr->Tokens(); }

    private:
        THLVRoutineCache& FCache;
        const void* FKey;
        String FStamp;
        std::unique_ptr<THLVCatalogExpr> FExpr;
        uint64_t FGeneration;
    };

    // An idle tree of the object compiled from AStamp, else a new one from ACompile.
    std::unique_ptr<TLease> Acquire(const void* AKey, const String& AStamp, const TCompile& ACompile);
    // Drops every idle tree.
    void Clear();
    // Compilations so far (tests read it to see that trees are reused).
    int64_t CompileCount() const { return FCompileCount; }

private:
    // A tree leased before the last Clear is dropped: the catalog it was compiled against may be gone.
    void Release(const void* AKey, const String& AStamp, std::unique_ptr<THLVCatalogExpr> AExpr,
                 uint64_t AGeneration);
    // Drops the tree's run-time values (cursors, statements) first.
    void Dispose(std::unique_ptr<THLVCatalogExpr> AExpr);

    struct TEntry {
        String Stamp;
        std::vector<std::unique_ptr<THLVCatalogExpr>> Idle;
    };
    THLVLocalExprEvaluator& FEvaluator;
    std::map<const void*, TEntry> FEntries;
    int64_t FCompileCount = 0;
    uint64_t FGeneration = 0;
};

// The procedure or function of the database's default schema of that name (401 when there is none).
THLVRoutine& FindStoredRoutine(THLVLocalDatabaseManager& ADatabase, const String& AName, bool AFunction);

// Runs a stored routine. AValues holds one value per parameter in order, then (for a function) the result:
// the first AArgumentCount of them are the inputs (the other parameters start NULL), and the outputs and the
// result are written back into them. The caller needs EXECUTE on the routine; the body runs with its owner's
// rights in a context of its own on ADatabase (the caller's progress, status and log handlers when ACaller is
// given). The cursor the routine declares WITH RETURN is answered when AWantCursor, else closed.
std::unique_ptr<THLVCursor> RunStoredRoutine(THLVLocalDatabaseManager& ADatabase, THLVRoutine& ARoutine,
                                             THLVParamValues& AValues, int32_t AArgumentCount, bool AWantCursor,
                                             const THLVEvaluatorContext* ACaller);

// A new parameter value list for the routine: its parameters in order (name, mode, type), then for a function the
// result.
std::unique_ptr<THLVParamValues> CreateRoutineParamValues(THLVRoutine& ARoutine, int32_t ACharacterSet);

// The prepared call of a stored procedure or function by a client: set the parameter values, Execute, read the
// outputs (and a function's result, the last value) back from ParamValues.
class THLVLocalProcedureManager : public THLVProcedureManager {
public:
    THLVLocalProcedureManager(THLVLocalDatabaseManager* ADatabase, const String& AProcedureName);

    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    // The WITH RETURN cursor of a procedure (the caller owns it), or none.
    std::unique_ptr<THLVCursor> Execute() override;
    // The function's result value; nullptr for a procedure.
    THLVValue* GetResultValue();
    const String& Name() const { return FName; }

private:
    THLVLocalDatabaseManager* FDatabase;
    String FName;
    bool FFunction = false;
    uint32_t FElapsedTime = 0;
};

} // namespace hlv

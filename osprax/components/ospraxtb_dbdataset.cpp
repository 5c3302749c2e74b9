// ISAM dataset components, the database-bound dataset: the session and database names, and the database held open
// through its session while any reason (flag) needs it.
#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_session.h"

namespace osprax {

TOSPRAXDBDataSet::~TOSPRAXDBDataSet()
{
    // An exception that left a destructor would end the program, so failures while closing go to
    // HandleException instead.
    try {
        Close();
        // Whatever still holds the database lets it go.
        for (int flag = 0; flag < 16; ++flag)
            SetDatabaseFlag(flag, false);
    } catch (const std::exception& e) {
        HandleException(e);
    }
}

void TOSPRAXDBDataSet::SetDatabaseName(const String& AValue)
{
    // Slashes are turned before the comparison, so setting "data/main" when "data\main" is stored
    // counts as no change and raises no event.
    String value = AValue;
    for (char16_t& c : value)
        if (c == u'/')
            c = u'\\';
    if (value == FDatabaseName)
        return;
    CheckInactive();
    // An inactive dataset can still hold the database through a flag other than 0, and the name
    // must not change under it.
    if (FDatabase)
        OSPRAXDatabaseError(u"Cannot perform this operation on an open database");
    FDatabaseName = std::move(value);
    DataEvent(dePropertyChange, 0);
}

void TOSPRAXDBDataSet::SetSessionName(const String& AValue)
{
    if (AValue == FSessionName)
        return;
    CheckInactive();
    FSessionName = AValue;
    DataEvent(dePropertyChange, 0);
}

TOSPRAXDatabaseManager* TOSPRAXDBDataSet::DBHandle() const { return FDatabase ? FDatabase->Handle() : nullptr; }

// The session of the held database wins. Without one the session is looked up by name, and the
// default session component stands in when the name is not found.
TOSPRAXSession* TOSPRAXDBDataSet::DBSession() const
{
    if (FDatabase && FDatabase->Session())
        return FDatabase->Session();
    TOSPRAXSession* session = GetEngine()->FindSession(FSessionName);
    return session ? session : GetDefaultSessionComponent();
}

// Only opens and returns the database; SetDatabaseFlag stores it and registers this dataset as its
// client.
TOSPRAXDatabase* TOSPRAXDBDataSet::OpenDatabase()
{
    TOSPRAXSession* session = GetEngine()->OpenSession(FSessionName);
    return session->OpenDatabase(FDatabaseName);
}

void TOSPRAXDBDataSet::CloseDatabase(TOSPRAXDatabase* ADatabase)
{
    if (ADatabase && ADatabase->Session())
        ADatabase->Session()->CloseDatabase(ADatabase);
}

// Returns the flag's previous state. The first flag set opens the database and the last one
// cleared releases it: setting 0 and then 3 gives bits 1 and then 9 with one opening, clearing 0
// leaves 8, and clearing 3 reaches 0 and closes.
bool TOSPRAXDBDataSet::SetDatabaseFlag(int AFlag, bool AValue)
{
    const bool previous = DatabaseFlag(AFlag);
    if (AFlag < 0 || AFlag > 15)
        return previous;
    const auto bit = static_cast<uint16_t>(1u << AFlag);
    if (AValue) {
        if (previous)
            return true;
        if (FDBFlags == 0) {
            FDatabase = OpenDatabase();
            FDatabase->RegisterClient(this);
        }
        // Recorded after the opening, so a failed OpenDatabase leaves the flag clear.
        FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
        return false;
    }
    if (!previous)
        return false;
    FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
    if (FDBFlags == 0 && FDatabase) {
        TOSPRAXDatabase* database = FDatabase;
        // The member is emptied before the calls below, so a ConnectionDestroying that arrives
        // during them no longer matches it.
        FDatabase = nullptr;
        database->UnregisterClient(this);
        CloseDatabase(database);
    }
    return true;
}

void TOSPRAXDBDataSet::ConnectionDestroying(TCustomConnection* AConnection)
{
    // Closing clears flag 0, which may already release the database. The branch below handles a
    // database still held by other flags and drops it without calling CloseDatabase.
    Close();
    if (AConnection == FDatabase) {
        // The database is going: nothing holds it any more.
        FDatabase = nullptr;
        FDBFlags = 0;
    }
}

void TOSPRAXDBDataSet::OpenCursor(bool AInfoQuery)
{
    // Flag 0 stands for the open cursor. The database must be there before the base class opens
    // the cursor, and a failed opening gives the flag back.
    SetDatabaseFlag(0, true);
    try {
        TOSPRAXDataSet::OpenCursor(AInfoQuery);
    } catch (...) {
        SetDatabaseFlag(0, false);
        throw;
    }
}

void TOSPRAXDBDataSet::CloseCursor()
{
    // The cursor is closed before its database is let go, and the flag is cleared even when
    // closing the cursor throws.
    try {
        TOSPRAXDataSet::CloseCursor();
    } catch (...) {
        SetDatabaseFlag(0, false);
        throw;
    }
    SetDatabaseFlag(0, false);
}

} // namespace osprax

// The status texts of the local session: one member for each kind of operation, from a few shared templates.
#include "hlv/db/session/hlvlocalsession.h"

#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// A null object gives an empty text, so a message can still be built, with a gap where the type
// would stand.
String TypeOf(THLVConfigObject* AObject) { return AObject != nullptr ? AObject->GetTypeName() : String(); }
String NameOf(THLVConfigObject* AObject) { return AObject != nullptr ? AObject->GetName() : String(); }

} // namespace

// The texts built in this file all leave through here, so password clauses are masked before the
// base class sees the message. The qualified call reaches the base version; an unqualified one
// would call this member again.
void THLVLocalSessionManager::StatusMessage(const String& AMsg, bool AUserStatus)
{
    THLVSessionManager::StatusMessage(MaskPasswordClauses(AMsg), AUserStatus);
}

// Builds the message for one stage of an operation: 0 is the start, 1 is a run that did not
// complete, 2 is success. Each stage uses a different word form: the verb, the noun or the
// participle. With type Table, name Orders and the words of AlterStatusMessage, the stages give
// "Altering the Table Orders...", "The alteration of the Table Orders did not complete" and "The
// Table Orders was altered successfully".
void THLVLocalSessionManager::ThreePhase(int32_t APhase, THLVConfigObject* AObject, const char16_t* AVerb,
                                         const char16_t* ANoun, const char16_t* AParticiple, const String& ADetail)
{
    switch (APhase) {
    case 0: {
        // The detail is added to the name at the start stage only. A name Orders with the detail
        // "new column" reads "Orders - new column"; the two later stages ignore it.
        String name = NameOf(AObject);
        if (!ADetail.empty())
            name += u" - " + ADetail;
        StatusMessage(FormatText(u"%s the %s %s...", {AVerb, TypeOf(AObject), name}), false);
        break;
    }
    case 1:
        StatusMessage(FormatText(u"The %s of the %s %s did not complete", {ANoun, TypeOf(AObject), NameOf(AObject)}),
                      false);
        break;
    case 2:
        StatusMessage(FormatText(u"The %s %s was %s successfully", {TypeOf(AObject), NameOf(AObject), AParticiple}),
                      false);
        break;
    // Any other phase sends nothing and raises no error.
    default:
        break;
    }
}

void THLVLocalSessionManager::CreateStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Creating", u"creation", u"created");
}

// ADetail shows up only in the phase 0 message; callers may pass it for the other phases without
// effect.
void THLVLocalSessionManager::AlterStatusMessage(int32_t APhase, THLVConfigObject* AObject, const String& ADetail)
{
    ThreePhase(APhase, AObject, u"Altering", u"alteration", u"altered", ADetail);
}

void THLVLocalSessionManager::DropStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Dropping", u"drop", u"dropped");
}

void THLVLocalSessionManager::RenameStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Renaming", u"rename", u"renamed");
}

void THLVLocalSessionManager::EmptyStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Emptying", u"empty", u"emptied");
}

void THLVLocalSessionManager::VerifyStatusMessage(int32_t APhase, THLVConfigObject* AObject, const String& ADetail)
{
    ThreePhase(APhase, AObject, u"Verifying", u"verify", u"verified", ADetail);
}

void THLVLocalSessionManager::OptimizeStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Optimizing", u"optimization", u"optimized");
}

void THLVLocalSessionManager::ImportStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Importing", u"import", u"imported");
}

void THLVLocalSessionManager::ExportStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Exporting", u"export", u"exported");
}

// The noun and the participle may be several words, since the template only drops them into place:
// "The back up of the ... did not complete".
void THLVLocalSessionManager::BackupStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Backing up", u"back up", u"backed up");
}

void THLVLocalSessionManager::RestoreStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Restoring", u"restore", u"restored");
}

// Needs templates of its own because two objects are named, the compared one first and the target
// after "to". Comparing Table A with Table B starts with "Comparing the Table A to the Table
// B...". As in ThreePhase, a phase outside 0 to 2 sends nothing.
void THLVLocalSessionManager::CompareStatusMessage(int32_t APhase, THLVConfigObject* AObject,
                                                   THLVConfigObject* ATargetObject)
{
    const String type = TypeOf(AObject);
    const String name = NameOf(AObject);
    const String targetType = TypeOf(ATargetObject);
    const String targetName = NameOf(ATargetObject);
    if (APhase == 0)
        StatusMessage(FormatText(u"%s the %s %s to the %s %s...", {u"Comparing", type, name, targetType, targetName}),
                      false);
    else if (APhase == 1)
        StatusMessage(FormatText(u"The %s of the %s %s to the %s %s did not complete",
                                 {u"comparison", type, name, targetType, targetName}),
                      false);
    else if (APhase == 2)
        StatusMessage(FormatText(u"The %s %s was %s successfully to the %s %s",
                                 {type, name, u"compared", targetType, targetName}),
                      false);
}

void THLVLocalSessionManager::MigrateStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Migrating", u"migrate", u"migrated");
}

void THLVLocalSessionManager::PublishStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Publishing", u"publish", u"published");
}

void THLVLocalSessionManager::UnpublishStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Unpublishing", u"unpublish", u"unpublished");
}

// The verb ends in "for" because the template continues with "the": "Saving updates for the Table
// Orders...". The success text speaks of the object itself: "The Table Orders was saved
// successfully".
void THLVLocalSessionManager::SaveUpdatesStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Saving updates for", u"updates save", u"saved");
}

void THLVLocalSessionManager::LoadUpdatesStatusMessage(int32_t APhase, THLVConfigObject* AObject)
{
    ThreePhase(APhase, AObject, u"Loading updates for", u"updates load", u"loaded");
}

namespace {

// The file templates: start, did not complete, success.
String FileText(int32_t APhase, THLVConfigObject* AStore, const String& AFileName, const char16_t* AVerb,
                const char16_t* ANoun, const char16_t* AParticiple)
{
    // The text is returned, not sent, and the callers pass it to StatusMessage. Copying a.txt in a
    // store of type Store named Files gives "Copying the file a.txt in the Store Files...".
    if (APhase == 0)
        return FormatText(u"%s the file %s in the %s %s...", {AVerb, AFileName, TypeOf(AStore), NameOf(AStore)});
    if (APhase == 1)
        return FormatText(u"The %s of the file %s in the %s %s did not complete",
                          {ANoun, AFileName, TypeOf(AStore), NameOf(AStore)});
    // The argument order differs from the two templates above: the participle comes last, after
    // the store, because the sentence ends with it.
    if (APhase == 2)
        return FormatText(u"The file %s in the %s %s was %s successfully",
                          {AFileName, TypeOf(AStore), NameOf(AStore), AParticiple});
    // An empty text stands for an unknown phase; the callers test for it and send nothing.
    return {};
}

// The "on" templates: a granted thing (type and name) on an object.
String OnText(int32_t APhase, const String& AGrantedType, const String& AGrantedName, THLVConfigObject* AObject,
              const char16_t* AVerb, const char16_t* ANoun, const char16_t* AParticiple)
{
    // The granted thing arrives as two texts, not as an object, so that a privilege, for which the
    // callers have only a name, can share the templates with a role.
    if (APhase == 0)
        return FormatText(u"%s the %s %s on the %s %s...",
                          {AVerb, AGrantedType, AGrantedName, TypeOf(AObject), NameOf(AObject)});
    if (APhase == 1)
        return FormatText(u"The %s of the %s %s on the %s %s did not complete",
                          {ANoun, AGrantedType, AGrantedName, TypeOf(AObject), NameOf(AObject)});
    // Here the participle stands between the granted thing and the object, so the arguments follow
    // that order: "The privilege SELECT was granted successfully on the Table Orders".
    if (APhase == 2)
        return FormatText(u"The %s %s was %s successfully on the %s %s",
                          {AGrantedType, AGrantedName, AParticiple, TypeOf(AObject), NameOf(AObject)});
    return {};
}

} // namespace

// Like the other file messages, it skips the empty text that FileText returns for a phase outside
// 0 to 2, so no blank status message goes out.
void THLVLocalSessionManager::CopyFileStatusMessage(int32_t APhase, THLVConfigObject* AStore, const String& AFileName)
{
    const String text = FileText(APhase, AStore, AFileName, u"Copying", u"copy", u"copied");
    if (!text.empty())
        StatusMessage(text, false);
}

// Only one file name is reported, in all three stages; there is no place for a second one.
void THLVLocalSessionManager::RenameFileStatusMessage(int32_t APhase, THLVConfigObject* AStore,
                                                      const String& AFileName)
{
    const String text = FileText(APhase, AStore, AFileName, u"Renaming", u"rename", u"renamed");
    if (!text.empty())
        StatusMessage(text, false);
}

void THLVLocalSessionManager::DeleteFileStatusMessage(int32_t APhase, THLVConfigObject* AStore,
                                                      const String& AFileName)
{
    const String text = FileText(APhase, AStore, AFileName, u"Deleting", u"deletion", u"deleted");
    if (!text.empty())
        StatusMessage(text, false);
}

// The fixed word "privilege" fills the place of the type, and APrivilegeName that of the name.
void THLVLocalSessionManager::GrantPrivilegeStatusMessage(int32_t APhase, THLVConfigObject* AObject,
                                                          const String& APrivilegeName)
{
    const String text = OnText(APhase, u"privilege", APrivilegeName, AObject, u"Granting", u"grant", u"granted");
    if (!text.empty())
        StatusMessage(text, false);
}

void THLVLocalSessionManager::RevokePrivilegeStatusMessage(int32_t APhase, THLVConfigObject* AObject,
                                                           const String& APrivilegeName)
{
    const String text = OnText(APhase, u"privilege", APrivilegeName, AObject, u"Revoking", u"revoke", u"revoked");
    if (!text.empty())
        StatusMessage(text, false);
}

// The role is the granted thing and the user takes the place of the object, so role Sales for user
// Clerk starts with "Granting the Role Sales on the User Clerk...", given those type names.
void THLVLocalSessionManager::GrantRoleStatusMessage(int32_t APhase, THLVConfigObject* AUser, THLVConfigObject* ARole)
{
    const String text = OnText(APhase, TypeOf(ARole), NameOf(ARole), AUser, u"Granting", u"grant", u"granted");
    if (!text.empty())
        StatusMessage(text, false);
}

void THLVLocalSessionManager::RevokeRoleStatusMessage(int32_t APhase, THLVConfigObject* AUser,
                                                      THLVConfigObject* ARole)
{
    const String text = OnText(APhase, TypeOf(ARole), NameOf(ARole), AUser, u"Revoking", u"revoke", u"revoked");
    if (!text.empty())
        StatusMessage(text, false);
}

// There are no phases here, only the success text, so it belongs after the change. The setting
// name goes where other messages put the type: "The Timeout setting was set successfully".
void THLVLocalSessionManager::SetStatusMessage(const String& ASettingName)
{
    StatusMessage(FormatText(u"The %s %s was %s successfully", {ASettingName, u"setting", u"set"}), false);
}

// Reports success only. ResetJob sends it after its update has ended, so a reset that raised on
// the way produces no message.
void THLVLocalSessionManager::ResetStatusMessage(THLVConfigObject* AObject)
{
    StatusMessage(FormatText(u"The %s %s was %s successfully", {TypeOf(AObject), NameOf(AObject), u"reset"}), false);
}

// SwitchJobs sends this once for each job it enables, so enabling three jobs gives three messages.
void THLVLocalSessionManager::EnableStatusMessage(THLVConfigObject* AObject)
{
    StatusMessage(FormatText(u"The %s %s was %s successfully", {TypeOf(AObject), NameOf(AObject), u"enabled"}),
                  false);
}

void THLVLocalSessionManager::DisableStatusMessage(THLVConfigObject* AObject)
{
    StatusMessage(FormatText(u"The %s %s was %s successfully", {TypeOf(AObject), NameOf(AObject), u"disabled"}),
                  false);
}

// The inner FormatText builds the words that stand in the participle's place: AWhat followed by
// "enabled".
void THLVLocalSessionManager::EnableAllStatusMessage(THLVConfigObject* AObject, const String& AWhat)
{
    StatusMessage(FormatText(u"The %s %s was %s successfully",
                             {TypeOf(AObject), NameOf(AObject), FormatText(u"%s enabled", {AWhat})}),
                  false);
}

void THLVLocalSessionManager::DisableAllStatusMessage(THLVConfigObject* AObject, const String& AWhat)
{
    StatusMessage(FormatText(u"The %s %s was %s successfully",
                             {TypeOf(AObject), NameOf(AObject), FormatText(u"%s disabled", {AWhat})}),
                  false);
}

// The wording depends on the phase and on two flags. Without AWithTiming both numbers are left
// out, even when AWithRowsAffected is set; with it, the row count is added only on request. The
// start message uses neither flag.
void THLVLocalSessionManager::ExecuteStatusMessage(int32_t APhase, const String& AStatementTypeName, bool AWithTiming,
                                                   uint32_t AExecutionTime, bool AWithRowsAffected,
                                                   int32_t ARowsAffected)
{
    // AExecutionTime counts milliseconds. Dividing as double keeps the fraction: 1500 becomes 1.5
    // and 250 becomes 0.25, where an integer division would give 1 and 0.
    const String seconds = FloatToText(static_cast<double>(AExecutionTime) / 1000.0);
    String text;
    if (APhase == 0) {
        text = FormatText(u"Executing the %s...", {AStatementTypeName});
    } else if (APhase == 1) {
        // A run that did not complete may still report rows, so the count is shown here too.
        // Without a count, the time is worded as the moment at which the statement stopped.
        if (!AWithTiming)
            text = FormatText(u"The execution of the %s did not complete", {AStatementTypeName});
        else if (AWithRowsAffected)
            text = FormatText(u"The execution of the %s did not complete, %s rows were affected in %s seconds",
                              {AStatementTypeName, IntegerToStr(ARowsAffected), seconds});
        else
            text = FormatText(u"The execution of the %s did not complete and was stopped at %s seconds",
                              {AStatementTypeName, seconds});
    } else if (APhase == 2) {
        if (!AWithTiming)
            text = FormatText(u"The %s was executed successfully", {AStatementTypeName});
        else if (AWithRowsAffected)
            text = FormatText(u"The %s was executed successfully, %s rows were affected in %s seconds",
                              {AStatementTypeName, IntegerToStr(ARowsAffected), seconds});
        else
            text = FormatText(u"The %s was executed successfully in %s seconds", {AStatementTypeName, seconds});
    }
    // The text stays empty for a phase outside 0 to 2, and then nothing is sent.
    if (!text.empty())
        StatusMessage(text, false);
}

} // namespace hlv

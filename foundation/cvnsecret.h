// The one rule for secrets in JSON answers and log lines: which property names are secret, the mask that stands for
// them, masking of the secret pairs of a connection string, and keeping the stored value when the mask comes back.
#pragma once

#include <string_view>

#include "foundation/cvnstring.h"

// The text written in place of a secret.
inline constexpr std::u16string_view SecretMask = u"********";

// A name that contains "Password" in any letter case ("Password", "TablePasswords", "DatabasePassword", ...), or is
// "PWD": wherever a property named like a secret stands, its value is one.
bool IsSecretPropertyName(std::u16string_view AName);
// "ConnectionString" in any letter case: its secret pairs are masked, the rest stays readable.
bool IsConnectionStringPropertyName(std::u16string_view AName);
// A key of a connection-string pair whose value is secret: "PWD", or one that contains "Password", in any letter
// case.
bool IsSecretConnectionKey(std::u16string_view AKey);

// The connection string with the value of every secret pair ("PWD=...", "Password=...") replaced by the mask and
// everything else kept as written. Values follow the ODBC and OLE DB rules: a value in braces runs to its closing
// brace ("}}" stands for one brace inside) and a value in double or single quotation marks to its closing mark
// (the mark doubled inside), so a ";" inside them does not end the pair; any other value runs to the next ";". An
// empty secret value stays empty. A value in quotation marks or braces that holds pairs of its own (an OLE DB
// "Extended Properties" value) has its secret pairs masked inside, the marks kept.
String MaskConnectionString(std::u16string_view AConnectionString);
// The form of a property's text value for answers and logs: the mask for a non-empty value of a secret name, the
// masked connection string for "ConnectionString", the value itself otherwise.
String MaskSecretProperty(std::u16string_view AName, std::u16string_view AValue);

// The value to store when a client sends back a value it was shown: AStored when AIncoming is exactly the mask,
// else AIncoming.
String UnmaskSecretValue(std::u16string_view AStored, std::u16string_view AIncoming);
// For connection strings: every secret pair of AIncoming whose value is the mask takes the value of the pair with
// the same key (without regard to case) in AStored, exactly as it was written there; a masked pair without a stored
// counterpart stays as it came. All other pairs are taken from AIncoming.
String UnmaskConnectionString(std::u16string_view AStored, std::u16string_view AIncoming);
// By property name: UnmaskConnectionString for "ConnectionString", UnmaskSecretValue for secret names, AIncoming
// for any other name.
String UnmaskSecretProperty(std::u16string_view AName, std::u16string_view AStored, std::u16string_view AIncoming);

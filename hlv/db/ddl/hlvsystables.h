// The system tables that show a database's catalog (schema "Information" of every database) and the configuration
// (the default schema of a session's "Configuration" database) to SQL, filled for the user who reads them, and the
// data-type and collation catalogs of the configuration.
#pragma once

#include <cstdint>

#include "hlv/common/hlvstring.h"

namespace hlv {

class THLVConfig;
class THLVEnvironment;

// The 34 entries of the data-type catalog, appended to the configuration's list when it is empty.
void FillDataTypeCatalog(THLVConfig& AConfig);
// The binary collation of the configuration's character set ("ANSI" or "UNI", ID 0), then one collation per locale
// of the environment (duplicate names dropped); nothing when the list is filled already.
void FillCollationCatalog(THLVConfig& AConfig, const THLVEnvironment& AEnvironment, int32_t ACharacterSet);

// The table names of each family, in registration order.
extern const char16_t* const HLVInformationTableNames[];
extern const int32_t HLVInformationTableCount;
extern const char16_t* const HLVConfigurationTableNames[];
extern const int32_t HLVConfigurationTableCount;

} // namespace hlv

// The engine services the base library calls: the installed engine manager, or the defaults without one.
#include "osprax/lib/ospraxlb_engine.h"

#include <atomic>

namespace osprax {

namespace {

std::atomic<TOSPRAXEngineServices*> EngineServices{nullptr};

} // namespace

void SetEngineServices(TOSPRAXEngineServices* AServices)
{
    EngineServices.store(AServices);
}

TOSPRAXEngineServices* GetEngineServices()
{
    return EngineServices.load();
}

const TOSPRAXFunctionDefinition* FindFunctionDefinition(const std::string& ANameOfFunction)
{
    TOSPRAXEngineServices* services = GetEngineServices();
    return services != nullptr ? services->GetFunctionDefinitionByName(ANameOfFunction) : nullptr;
}

std::string EngineDataExtension()
{
    TOSPRAXEngineServices* services = GetEngineServices();
    return services != nullptr ? services->DataExtension() : std::string(".dat");
}

} // namespace osprax

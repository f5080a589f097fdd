#include "pipeline/lanczos_tables.h"
namespace vandrel {
bool BuildLanczosTablesFast(AxisPlan& plan) { return BuildLanczosTables(plan); }
}  // namespace vandrel

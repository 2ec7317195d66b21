// Placeholder until external programs arrive.
#include "kit/console/external_program.h"

namespace kit {
void RunExternalCommand(std::string_view) {}
}  // namespace kit

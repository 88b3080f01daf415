// Linked into every test program: HOME and the XDG per-user folders point
// into a temporary folder before main, unless the test keeps its own
// (IsolatedHome, which then takes the place of this one).
#include "isolatedhome.h"

#include <memory>

namespace {
const std::unique_ptr<IsolatedHome> testHome =
    qEnvironmentVariableIsSet(IsolatedHome::kMarker) ? nullptr : std::make_unique<IsolatedHome>();
}

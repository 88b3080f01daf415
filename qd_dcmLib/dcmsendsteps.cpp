/*
 * Keeps the test hook in an atomic, so reached() on any worker thread calls whatever hook setHook
 * stored last.
 */
#include "dcmsendsteps.h"

#include <atomic>

namespace {
std::atomic<DcmSendSteps::Hook> g_hook{nullptr};
}

namespace DcmSendSteps {

void setHook(Hook hook)
{
    g_hook.store(hook);
}

void reached(const char* step)
{
    if (const Hook hook = g_hook.load())
        hook(step);
}

} // namespace DcmSendSteps

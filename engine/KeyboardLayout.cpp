/*
 * Starts each layer with dry off and key snap on.
 */
#include "engine/KeyboardLayout.h"

KeyboardLayout::KeyboardLayout()
{
    for (auto& f : dry)
        f.store (false);
    for (auto& f : keysnap)
        f.store (true);
}

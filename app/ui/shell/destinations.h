#pragma once

#include "ui/widgets/page_table.h"

namespace tolvar {

class AppControllers;
class AuthController;

// What a destination's screen is built from.
struct DestinationContext
{
    AppControllers &controllers;
    AuthController &auth;
};

// The destinations of the signed-in container, left to right in the navigation bar:
// "Dashboard", "Track Hours", "Logs History", "Settings".
const PageTable<DestinationContext> &destinations();

} // namespace tolvar

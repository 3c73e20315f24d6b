// Installs the SQL layer's expressions as the local cursor's filters, locate conditions and
// handed-over conditions. The program (and every test that filters through a cursor) calls
// it once at start-up; calling it again changes nothing. Safe from any thread.
#pragma once

namespace acr {

void InstallCursorExpressionHooks();

}  // namespace acr

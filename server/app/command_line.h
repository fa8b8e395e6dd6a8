#pragma once

namespace tolvar {

// The program: "tolvar-server [settings]" runs the server; "tolvar-server releases …" manages
// the releases offered to the app; "tolvar-server backup|restore PATH" copies its SQLite database.
int runCommandLine(int argc, char *argv[]);

} // namespace tolvar

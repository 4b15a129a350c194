// vornel-bridge: read, organise and send mail through the desktop client's
// accounts, from the command line or as an MCP server.
#include "bridge/app.h"
#include "platform/platform.h"

int main(int argc, char** argv) { return vb::run_main(vb::process_arguments(argc, argv)); }

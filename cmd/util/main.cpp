/*
 * Passes the arguments to Main and exits with its result.
 */
#include "cmd/util/entry.h"

int main(int argc, char** argv) { return olvaris::util::Main(argc, argv); }
